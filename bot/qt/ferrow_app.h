// The application object: starts the library on its thread, shows the main
// window modally and ends the program when the window ends.
#ifndef FERROW_QT_FERROW_APP_H
#define FERROW_QT_FERROW_APP_H

#include <functional>

#include "qt/ferrow_dialog.h"
#include "qt/library_thread.h"

namespace ferrow::qt {

class CFerrowApp {
 public:
  // The library starts with `library_start` (default vq_init) and ends with
  // `library_end` (default vq_term), both on the library thread.
  CFerrowApp();
  CFerrowApp(std::function<int()> library_start, std::function<void()> library_end,
             CFerrowDialog::BuildRun run = CFerrowDialog::DefaultBuildRun());
  virtual ~CFerrowApp();

  // The whole program. Returns false: there is no message loop of its own
  // to run afterwards.
  virtual bool InitInstance();

  // The main window while it is shown, else null.
  CFerrowDialog* main_window() const { return main_window_; }
  LibraryThread& library() { return library_; }

 private:
  LibraryThread library_;
  CFerrowDialog::BuildRun run_;
  CFerrowDialog* main_window_ = nullptr;
};

}  // namespace ferrow::qt

#endif  // FERROW_QT_FERROW_APP_H
