// Ferrow's main window: the six inputs of a build, "&Build" and "&Exit", the
// status box, the home-page link and the menus. The build run itself goes to
// the library thread; the user-interface operations it calls come back to
// this window in the order the run makes them.
#ifndef FERROW_QT_FERROW_DIALOG_H
#define FERROW_QT_FERROW_DIALOG_H

#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/build_run.h"
#include "qt/data_exchange.h"
#include "qt/dialog_template.h"
#include "qt/hyper_link.h"

class QEventLoop;
class QMenu;
class QMenuBar;
class QPlainTextEdit;

namespace ferrow::qt {

class LibraryThread;
struct GuiChannel;

class CFerrowDialog : public QDialog {
 public:
  static constexpr int kTemplateId = 102;
  static constexpr int kStatusBoxId = 1000;
  static constexpr int kCitizenNumberId = 1001;
  static constexpr int kPrivilegePasswordId = 1002;
  static constexpr int kWorldId = 1003;
  static constexpr int kObjectNameId = 1010;
  static constexpr int kDescriptionId = 1011;
  static constexpr int kBuildId = 1012;
  static constexpr int kCoordinatesId = 1013;
  static constexpr int kLinkId = 1014;
  static constexpr int kCancelId = 2;
  static constexpr int kMenuId = 133;
  static constexpr int kCommandExit = 32771;
  static constexpr int kCommandAbout = 32772;
  static constexpr int kSysCommandAbout = 16;
  static constexpr int kIconId = 128;
  static constexpr int kWorldMaxChars = 8;

  // What a press of "&Build" runs, on the library thread.
  using BuildRun = std::function<void(BuildInterface&, BuildInputs&)>;
  // The build run against `universe` (host null: the library's default).
  static BuildRun DefaultBuildRun(std::string host = {}, int port = 0);

  // Runs go to `library`, which must have been started.
  explicit CFerrowDialog(LibraryThread& library, BuildRun run = DefaultBuildRun());
  ~CFerrowDialog() override;

  // Makes the window and its controls and initialises them, without showing
  // it. DoModal does this itself.
  bool Create();
  // Shows the window and runs its modal loop until the quit message; returns
  // its exit code.
  int DoModal();

  // Runs the data exchange; false when a field was refused.
  bool UpdateData(bool save_and_validate);

  // The user-interface operations of the build run, on this window's thread.
  bool ReadFields(BuildInputs& inputs);
  void AppendStatus(std::string_view text);
  void SetBuildEnabled(bool on);
  void SetFieldsEnabled(bool on);
  void ShowErrorBox(std::string_view text, std::string_view caption);

  // Command and message handlers.
  void OnBuild();
  void OnAbout();
  void OnCommand(int id);
  void OnSysCommand(int id);
  virtual void OnCancel();

  // The quit message: ends the modal loop with `exit_code`.
  void PostQuitMessage(int exit_code);
  bool quit_posted() const { return quit_posted_; }
  bool run_in_progress() const { return run_in_progress_; }

  // The one main window of the program, or null while there is none.
  static CFerrowDialog* MainDialog();

  CHyperLink& link() { return link_; }
  QPlainTextEdit* status_box() const { return status_box_; }
  QMenuBar* menu_bar() const { return menu_bar_; }
  QMenu* system_menu() const { return system_menu_; }
  const BuildInputs& inputs() const { return inputs_; }
  static const DialogTemplate& Template();

 protected:
  virtual void DoDataExchange(CDataExchange& dx);
  virtual bool OnInitDialog();

  bool event(QEvent* event) override;
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend struct GuiChannel;
  void CreateMenus();

  LibraryThread& library_;
  BuildRun run_;
  std::shared_ptr<GuiChannel> channel_;

  CHyperLink link_;
  QPlainTextEdit* status_box_ = nullptr;
  // The build inputs, in the order the exchange names them.
  BuildInputs inputs_;
  QIcon icon_;

  QWidget* client_ = nullptr;
  QMenuBar* menu_bar_ = nullptr;
  QMenu* system_menu_ = nullptr;
  QEventLoop* modal_loop_ = nullptr;
  bool created_ = false;
  bool run_in_progress_ = false;
  bool quit_posted_ = false;
  int exit_code_ = 0;
};

}  // namespace ferrow::qt

#endif  // FERROW_QT_FERROW_DIALOG_H
