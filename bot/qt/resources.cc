#include "qt/resources.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser is a global function.
static void InitFerrowResources() {
  Q_INIT_RESOURCE(ferrow);
}

namespace ferrow::qt {

void InitResources() {
  static const bool done = (InitFerrowResources(), true);
  (void)done;
}

}  // namespace ferrow::qt
