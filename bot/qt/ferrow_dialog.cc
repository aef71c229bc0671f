#include "qt/ferrow_dialog.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "qt/about_dialog.h"
#include "qt/ferrow_settings.h"
#include "qt/library_thread.h"
#include "qt/message_box.h"
#include "qt/resources.h"

namespace ferrow::qt {
namespace {

using D = CFerrowDialog;

constexpr ControlTemplate kControls[] = {
    {D::kCitizenNumberId, ControlKind::kEdit, "", 75, 91, 76, 12, kNumber | kTabStop},
    {D::kPrivilegePasswordId, ControlKind::kEdit, "", 75, 104, 76, 12, kPassword | kTabStop},
    {D::kWorldId, ControlKind::kEdit, "", 75, 117, 76, 12, kTabStop},
    {D::kCoordinatesId, ControlKind::kEdit, "", 223, 91, 75, 12, kTabStop},
    {D::kObjectNameId, ControlKind::kEdit, "", 223, 104, 75, 12, kTabStop},
    {D::kDescriptionId, ControlKind::kEdit, "", 223, 117, 75, 12, kTabStop},
    {D::kBuildId, ControlKind::kButton, "&Build", 7, 143, 50, 14, kDefaultButton | kTabStop},
    {D::kCancelId, ControlKind::kButton, "&Exit", 263, 143, 50, 14, kTabStop},
    {D::kStatusBoxId, ControlKind::kEdit, "", 7, 9, 306, 70,
     kMultiLine | kReadOnly | kVerticalScroll | kBorder},
    {kNoControlId, ControlKind::kStatic, "Status Box", 142, 0, 35, 8, 0},
    {kNoControlId, ControlKind::kStatic, "Citizen Number:", 19, 94, 50, 8, 0},
    {kNoControlId, ControlKind::kStatic, "Priv password:", 19, 107, 47, 8, 0},
    {kNoControlId, ControlKind::kStatic, "World:", 19, 119, 22, 8, 0},
    {kNoControlId, ControlKind::kGroupBox, "Login information", 15, 83, 141, 50, 0},
    {kNoControlId, ControlKind::kStatic, "Coords:", 174, 94, 25, 8, 0},
    {kNoControlId, ControlKind::kStatic, "Object Name:", 174, 106, 44, 8, 0},
    {kNoControlId, ControlKind::kStatic, "Description:", 174, 118, 38, 8, 0},
    {kNoControlId, ControlKind::kGroupBox, "Object properties", 161, 83, 143, 50, 0},
    {kNoControlId, ControlKind::kStatic, kNameVersionNotice, 87, 137, 145, 8, 0},
    {D::kLinkId, ControlKind::kStatic, kHomePageUrl, 85, 149, 149, 8, 0},
};

constexpr DialogTemplate kTemplate = {D::kTemplateId,  320, 164,      "Ferrow",
                                      "MS Sans Serif", 8,   kControls};

// The fields in the order the run enables and disables them.
constexpr int kFieldIds[] = {D::kCitizenNumberId, D::kPrivilegePasswordId, D::kWorldId,
                             D::kCoordinatesId,   D::kObjectNameId,        D::kDescriptionId};

// The text of the system-menu item (string 101).
constexpr const char* kAboutMenuText = "&About Ferrow...";

// Set by the window's constructor; there is only ever one main window.
CFerrowDialog* g_main_dialog = nullptr;

const QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// Carries the run's calls from the library thread to the window. Calls are
// queued to the window in the order they are made, so they arrive in that
// order; once the window is gone, nothing more is delivered and a waiting
// call returns at once.
struct GuiChannel {
  explicit GuiChannel(CFerrowDialog* window) : dialog(window) {}

  // Queues `call` to run on the window's thread. False once the window is
  // gone.
  bool Post(std::function<void()> call) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    QMetaObject::invokeMethod(dialog, std::move(call), Qt::QueuedConnection);
    return true;
  }

  // Runs `call` on the window's thread and waits for it. False when the
  // window went away first.
  bool Call(std::function<void()> call) {
    auto done = std::make_shared<bool>(false);
    const bool posted = Post([this, done, call = std::move(call)] {
      call();
      {
        std::lock_guard lock(mutex);
        *done = true;
      }
      answered.notify_all();
    });
    if (!posted) return false;
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return *done || closed; });
    return *done;
  }

  void Close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    answered.notify_all();
  }

  void EndOfRun() { dialog->run_in_progress_ = false; }

  CFerrowDialog* const dialog;
  std::mutex mutex;
  std::condition_variable answered;
  bool closed = false;
};

namespace {

// The five operations of the run as the library thread sees them. ReadFields
// and the error box wait for the window's answer; the rest are queued behind
// each other, so the window shows them exactly in the run's order.
class DialogBuildInterface : public BuildInterface {
 public:
  explicit DialogBuildInterface(std::shared_ptr<GuiChannel> channel)
      : channel_(std::move(channel)) {}

  bool ReadFields(BuildInputs& inputs) override {
    bool accepted = false;
    BuildInputs read = inputs;
    GuiChannel* channel = channel_.get();
    if (!channel_->Call([&] { accepted = channel->dialog->ReadFields(read); })) return false;
    inputs = std::move(read);
    return accepted;
  }

  void AppendStatus(std::string_view text) override {
    channel_->Post(
        [dialog = channel_->dialog, line = std::string(text)] { dialog->AppendStatus(line); });
  }

  void SetBuildEnabled(bool on) override {
    channel_->Post([dialog = channel_->dialog, on] { dialog->SetBuildEnabled(on); });
  }

  void SetFieldsEnabled(bool on) override {
    channel_->Post([dialog = channel_->dialog, on] { dialog->SetFieldsEnabled(on); });
  }

  void ShowErrorBox(std::string_view text, std::string_view caption) override {
    GuiChannel* channel = channel_.get();
    channel_->Call([&] { channel->dialog->ShowErrorBox(text, caption); });
  }

 private:
  std::shared_ptr<GuiChannel> channel_;
};

}  // namespace

const DialogTemplate& CFerrowDialog::Template() {
  return kTemplate;
}

CFerrowDialog::BuildRun CFerrowDialog::DefaultBuildRun(std::string host, int port) {
  return [host = std::move(host), port](BuildInterface& ui, BuildInputs& inputs) {
    UniverseAddress universe;
    universe.host = host.empty() ? nullptr : host.c_str();
    universe.port = port;
    ferrow::OnBuild(ui, inputs, universe);
  };
}

CFerrowDialog::CFerrowDialog(LibraryThread& library, BuildRun run)
    : QDialog(nullptr),
      library_(library),
      run_(std::move(run)),
      channel_(std::make_shared<GuiChannel>(this)) {
  g_main_dialog = this;
  InitResources();
  icon_.addFile(QString::fromLatin1(kIconLargePath), QSize(32, 32));
  icon_.addFile(QString::fromLatin1(kIconSmallPath), QSize(16, 16));
}

CFerrowDialog::~CFerrowDialog() {
  // A run still going on finishes on the library thread without the window.
  channel_->Close();
  if (g_main_dialog == this) g_main_dialog = nullptr;
}

CFerrowDialog* CFerrowDialog::MainDialog() {
  return g_main_dialog;
}

bool CFerrowDialog::Create() {
  if (created_) return true;
  created_ = true;
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromLatin1(kTemplate.caption));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  CreateMenus();
  layout->setMenuBar(menu_bar_);
  client_ = new QWidget(this);
  CreateDialogControls(client_, kTemplate);
  layout->addWidget(client_);

  if (auto* build = qobject_cast<QPushButton*>(GetDlgItem(this, kBuildId)))
    connect(build, &QPushButton::clicked, this, [this] { OnBuild(); });
  if (auto* exit = qobject_cast<QPushButton*>(GetDlgItem(this, kCancelId)))
    connect(exit, &QPushButton::clicked, this, [this] { OnCancel(); });

  if (OnInitDialog()) {
    if (QWidget* first = GetDlgItem(this, kCitizenNumberId)) first->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

void CFerrowDialog::CreateMenus() {
  menu_bar_ = new QMenuBar(this);
  QMenu* file = menu_bar_->addMenu(QStringLiteral("&File"));
  QAction* exit = file->addAction(QStringLiteral("E&xit"));
  exit->setData(kCommandExit);
  QMenu* help = menu_bar_->addMenu(QStringLiteral("&Help"));
  QAction* about = help->addAction(QStringLiteral("&About"));
  about->setData(kCommandAbout);
  for (QAction* action : {exit, about}) {
    connect(action, &QAction::triggered, this,
            [this, action] { OnCommand(action->data().toInt()); });
  }
}

bool CFerrowDialog::OnInitDialog() {
  UpdateData(false);
  // This window system gives programs no system menu of their own, so the
  // item lives in the window's context menu.
  if (const QString text = QString::fromLatin1(kAboutMenuText); !text.isEmpty()) {
    system_menu_ = new QMenu(this);
    system_menu_->addSeparator();
    QAction* about = system_menu_->addAction(text);
    about->setData(kSysCommandAbout);
    connect(about, &QAction::triggered, this,
            [this, about] { OnSysCommand(about->data().toInt()); });
  }
  setWindowIcon(icon_);
  link_.SetLinkUrl(QString::fromUtf8(kHomePageUrl));
  link_.ChangeLinkStyle(0, CHyperLink::LinkUnderline, true);
  link_.ChangeLinkStyle(0, CHyperLink::LinkHoverColour, true);
  return true;
}

bool CFerrowDialog::UpdateData(bool save_and_validate) {
  CDataExchange dx{this, save_and_validate};
  DoDataExchange(dx);
  return !dx.failed;
}

void CFerrowDialog::DoDataExchange(CDataExchange& dx) {
  link_.SubclassDlgItem(kLinkId, this);
  if (status_box_ == nullptr)
    status_box_ = qobject_cast<QPlainTextEdit*>(GetDlgItem(this, kStatusBoxId));
  if (!DDX_Text(dx, kCitizenNumberId, inputs_.citizen_number)) return;
  if (!DDX_Text(dx, kDescriptionId, inputs_.description)) return;
  if (!DDX_Text(dx, kObjectNameId, inputs_.object_name)) return;
  if (!DDX_Text(dx, kPrivilegePasswordId, inputs_.privilege_password)) return;
  if (!DDX_Text(dx, kWorldId, inputs_.world)) return;
  if (!DDV_MaxChars(dx, kWorldId, inputs_.world, kWorldMaxChars)) return;
  DDX_Text(dx, kCoordinatesId, inputs_.coordinates);
}

int CFerrowDialog::DoModal() {
  Create();
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  QEventLoop loop;
  modal_loop_ = &loop;
  // A quit posted before the loop began is among the loop's first events.
  const int code = loop.exec();
  modal_loop_ = nullptr;
  hide();
  return code;
}

bool CFerrowDialog::ReadFields(BuildInputs& inputs) {
  const bool accepted = UpdateData(true);
  inputs = inputs_;
  return accepted;
}

void CFerrowDialog::AppendStatus(std::string_view text) {
  if (status_box_ == nullptr) return;
  QTextCursor cursor = status_box_->textCursor();
  cursor.movePosition(QTextCursor::End);
  status_box_->setTextCursor(cursor);
  status_box_->ensureCursorVisible();
  // The status box keeps its lines as separate blocks; a block break is its
  // line end.
  cursor.insertText(QString::fromStdString(std::string(text)) + QLatin1Char('\n'));
  cursor.movePosition(QTextCursor::End);
  status_box_->setTextCursor(cursor);
  status_box_->ensureCursorVisible();
}

void CFerrowDialog::SetBuildEnabled(bool on) {
  if (QWidget* build = GetDlgItem(this, kBuildId)) build->setEnabled(on);
}

void CFerrowDialog::SetFieldsEnabled(bool on) {
  CFerrowDialog* main = MainDialog() != nullptr ? MainDialog() : this;
  for (int id : kFieldIds) {
    if (QWidget* field = GetDlgItem(main, id)) field->setEnabled(on);
  }
}

void CFerrowDialog::ShowErrorBox(std::string_view text, std::string_view caption) {
  ShowMessageBox(this, QString::fromStdString(std::string(text)),
                 QString::fromStdString(std::string(caption)), MessageIcon::kError);
}

void CFerrowDialog::OnBuild() {
  // While a run is on its way the button is off; a second press that came
  // before the button went off waits for no second run.
  if (run_in_progress_) return;
  std::shared_ptr<GuiChannel> channel = channel_;
  const bool posted = library_.Post([channel, run = run_, inputs = inputs_]() mutable {
    DialogBuildInterface ui(channel);
    run(ui, inputs);
    channel->Post([channel] { channel->EndOfRun(); });
  });
  run_in_progress_ = posted;
}

void CFerrowDialog::OnAbout() {
  CAboutDialog about(this);
  about.DoModal();
}

void CFerrowDialog::OnCommand(int id) {
  switch (id) {
    case kBuildId:
      OnBuild();
      break;
    case kCommandAbout:
      OnAbout();
      break;
    case kCommandExit:
      PostQuitMessage(0);
      break;
    case kCancelId:
      OnCancel();
      break;
    default:
      break;
  }
}

void CFerrowDialog::OnSysCommand(int id) {
  if ((id & 0xFFF0) == kSysCommandAbout) OnAbout();
}

void CFerrowDialog::OnCancel() {
  PostQuitMessage(0);
}

void CFerrowDialog::PostQuitMessage(int exit_code) {
  QCoreApplication::postEvent(this, new QEvent(kQuitEvent));
  exit_code_ = exit_code;
}

bool CFerrowDialog::event(QEvent* event) {
  if (event->type() == kQuitEvent) {
    quit_posted_ = true;
    if (modal_loop_ != nullptr) modal_loop_->exit(exit_code_);
    return true;
  }
  return QDialog::event(event);
}

void CFerrowDialog::reject() {
  OnCancel();
}

void CFerrowDialog::closeEvent(QCloseEvent* event) {
  // The window stays until the modal loop has ended on the quit message.
  event->ignore();
  OnCancel();
}

void CFerrowDialog::contextMenuEvent(QContextMenuEvent* event) {
  if (system_menu_ != nullptr) system_menu_->exec(event->globalPos());
}

}  // namespace ferrow::qt
