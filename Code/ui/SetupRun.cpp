/*
 * Drives the three installer switches with Qt windows. SetupRun is the kv::SetupView that
 * RunInstall, RunUninstallFirstStage and RunRemoval call back for progress and boxes. The
 * constructor fills every empty option with a default. RunSetup sets the application title and
 * then runs one switch on a temporary SetupRun. Each switch returns 0 when done or cancelled and 1
 * on failure.
 */
#include "ui/SetupRun.h"

#include <QApplication>
#include <QFile>

#include <filesystem>

#include "platform/Paths.h"
#include "ui/DialogHost.h"
#include "ui/KVNetApp.h"
#include "ui/TfGenPgs.h"
#include "ui/TfSetupPic.h"

namespace kvui {

namespace {

QString FromUtf8(const std::string& text) {
    // The explicit length keeps any embedded zero bytes.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ResourceText(const QString& path) {
    QFile file(path);
    // An unreadable resource gives an empty text rather than an error.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string RunningProgramName() {
    std::error_code ec;
    // The program name is read from the /proc/self/exe link; if that fails, "kvnet" is used.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kvnet") : exe.filename().string();
}

}  // namespace

std::vector<kv::IconFile> InstallIcons() {
    return {{kv::kAppIconName, ResourceText(":/kvnet/icons/app.svg")},
            {kv::kHelpIconName, ResourceText(":/kvnet/icons/help.svg")},
            {kv::kUninstallIconName, ResourceText(":/kvnet/icons/delete.svg")}};
}

// ownDialogs_ is declared before dialogs_, so it exists when dialogs_ is chosen. It is only made
// when no host was passed in.
SetupRun::SetupRun(SetupOptions options)
    : options_(std::move(options)),
      ownDialogs_(options_.dialogs ? nullptr : std::make_unique<QtDialogHost>()),
      dialogs_(options_.dialogs ? options_.dialogs : ownDialogs_.get()),
      backdrop_(std::make_unique<TfSetupPic>()),
      progress_(std::make_unique<TfGenPgs>()) {
    if (options_.programFolder.empty()) options_.programFolder = kv::ExecutableFolder();
    // With the slash added, later folder-plus-name joins hold whether or not the caller gave one.
    options_.programFolder = kv::AddSlash(options_.programFolder);
    if (options_.programName.empty()) options_.programName = RunningProgramName();
    if (!options_.start) options_.start = kv::StartDetached;
    progress_->setObjectName("TfGenPgs");
}

SetupRun::~SetupRun() = default;

int SetupRun::Install() {
    // The backdrop is shown first and becomes the options dialog's parent.
    backdrop_->ShowBackdrop();
    TfInstall options(backdrop_.get(), options_.chooseFolder);
    options.SetFolder(FromUtf8(kv::ProposedInstallFolder()));
    if (dialogs_->Exec(options) != QDialog::Accepted) {
        HideWindows();
        // A cancelled options dialog counts as success, exit code 0.
        return 0;
    }
    kv::InstallRequest request;
    request.folderField = options.Folder().toStdString();
    request.desktopEntry = options.DesktopEntryWanted();
    request.sourceFolder = options_.programFolder;
    request.shippedFolder = kv::ShippedFilesFolderFor(options_.programFolder);
    request.programName = options_.programName;
    request.icons = InstallIcons();
    // RunInstall calls ShowProgress, SetProgress and the boxes of this object while it works.
    const bool done = kv::RunInstall(request, *this);
    HideWindows();
    return done ? 0 : 1;
}

int SetupRun::Uninstall() {
    // Declining the confirmation ends the run with 0 and nothing is started.
    if (!dialogs_->Question(nullptr, "Uninstall Korvanta Net",
                            "You are about to uninstall Korvanta Net!\n\n"
                            "Are you sure you want to continue?",
                            false))
        return 0;
    return kv::RunUninstallFirstStage(options_.programFolder, options_.programName, *this,
                                      options_.start)
               ? 0
               : 1;
}

int SetupRun::DoUninstall(const std::vector<std::string>& args) {
    kv::RemovalRequest request;
    // args omit the program name, so args[0] is the switch and args[1] the folder; with no folder
    // an empty string is passed on.
    request.folder = args.size() >= 2 ? args[1] : std::string();
    request.programName = options_.programName;
    request.runningFolder = options_.programFolder;
    const bool done = kv::RunRemoval(request, *this, options_.start);
    HideWindows();
    return done ? 0 : 1;
}

void SetupRun::ShowProgress(Progress which) {
    progress_->ShowProgress(which == Progress::Installing
                                ? "Korvanta Net Setup - " + WebAddressText()
                                : QString("Removing Korvanta Net"));
}

void SetupRun::SetProgress(int value) {
    progress_->SetProgress(value);
}

void SetupRun::HideWindows() {
    progress_->hide();
    backdrop_->hide();
}

void SetupRun::ErrorBox(const std::string& text) {
    // Errors are parented to the progress window only while it is visible.
    dialogs_->Error(progress_->isVisible() ? progress_.get() : nullptr, FromUtf8(text));
}

void SetupRun::InfoBox(const std::string& text) {
    // The box title is the application name that RunSetup set for this switch.
    dialogs_->Message(nullptr, BoxIcon::Information, QApplication::applicationName(),
                      FromUtf8(text), false);
}

int RunSetup(kv::StartMode mode, const std::vector<std::string>& args, SetupOptions options) {
    switch (mode) {
        case kv::StartMode::kInstall: {
            QApplication::setApplicationName("Korvanta Net Setup");
            return SetupRun(std::move(options)).Install();
        }
        case kv::StartMode::kUninstall: {
            QApplication::setApplicationName("Uninstall Korvanta Net");
            return SetupRun(std::move(options)).Uninstall();
        }
        case kv::StartMode::kDoUninstall: {
            QApplication::setApplicationName("Korvanta Net");
            return SetupRun(std::move(options)).DoUninstall(args);
        }
        default:
            // Any other mode opens no window and exits with 1.
            return 1;
    }
}

}  // namespace kvui
