#include "qt/ferrow_app.h"

#include <memory>
#include <utility>

#include "qt/message_box.h"

namespace ferrow::qt {

CFerrowApp::CFerrowApp() : run_(CFerrowDialog::DefaultBuildRun()) {}

CFerrowApp::CFerrowApp(std::function<int()> library_start, std::function<void()> library_end,
                       CFerrowDialog::BuildRun run)
    : library_(std::move(library_start), std::move(library_end)), run_(std::move(run)) {}

CFerrowApp::~CFerrowApp() {
  library_.Stop();
}

bool CFerrowApp::InitInstance() {
  // Qt draws dialog controls in the desktop's own style: there is no older
  // flat look to switch away from.
  if (library_.Start() != 0) {
    ShowMessageBox(nullptr, QStringLiteral("Unable to initialize API \n"), QStringLiteral("Ferrow"),
                   MessageIcon::kError);
    return false;
  }
  {
    auto dialog = std::make_unique<CFerrowDialog>(library_, run_);
    main_window_ = dialog.get();
    dialog->DoModal();
    main_window_ = nullptr;
  }
  // A run still going on ends on the library thread, and the library with it.
  library_.Stop();
  return false;
}

}  // namespace ferrow::qt
