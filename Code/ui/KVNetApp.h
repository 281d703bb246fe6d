// The desktop program in one object: the Qt event-loop adapter, the Qt desktop, the
// installation with its file sharing and address discovery, and the windows, created in the
// program's fixed order. apps/kvnet/main.cpp and the window tests build exactly this.
//
//     QApplication qapp(argc, argv);
//     kvui::KVNetApp app({.programFolder = kv::ProgramFolder()});
//     if (!app.Start()) return 1;      // "Damaged encryption module!" was shown
//     return app.Run();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Installation.h"

class QString;

namespace kv {
class Clock;
class FileSharing;
class HubDiscovery;
class InstallationMail;
class SignalWatch;
}  // namespace kv

namespace kvui {

class ChatWindows;
class ConnectionWizard;
class DialogHost;
class DialogHostBoxes;
class FileBrowsers;
class QtDesktop;
class QtEventLoop;
class TfAbout;
class TfAccess;
class TfAlert;
class TfIPConnect;
class TfMain;
class TfPrefer;
class TfSignOut;
class TfTask;

struct KVNetAppOptions {
    // Holds kvnet.con and kvnet.usr (a trailing "/" is added when missing).
    std::string programFolder;
    // Holds the files shipped with the program (Media/*.wav, kvnet.html); empty: the
    // executable's folder.
    std::string shippedFolder;
    bool minimized = false;  // the autostart entry's start (kv::ChooseStartMode)
    // The box and dialog host; null: the Qt one (tests pass a recorder).
    DialogHost* dialogs = nullptr;
    // The clock of the installation; null: the system clock.
    const kv::Clock* clock = nullptr;
    kv::InstallationOptions installation;
    // Opens a document with the desktop's handler (a chat from the archive); empty:
    // QDesktopServices. Tests record instead.
    std::function<void(const QString&)> openFile;
    // SIGINT and SIGTERM close the main window the normal way (the program, not tests).
    bool watchSignals = false;
};

class KVNetApp {
  public:
    explicit KVNetApp(KVNetAppOptions options);
    ~KVNetApp();
    KVNetApp(const KVNetApp&) = delete;
    KVNetApp& operator=(const KVNetApp&) = delete;

    // Loads the installation, creates and shows the windows and starts the main timer. False
    // when the cipher self-test fails ("Damaged encryption module!" is shown): the program
    // ends.
    [[nodiscard]] bool Start();
    // Runs the event loop until the main window has closed; the exit code.
    int Run();
    // The close path, once: the installation closes (signing out with the sign-out window),
    // the layout and the settings are saved; failures to save are shown.
    void Close();
    [[nodiscard]] bool Closed() const { return closed_; }

    [[nodiscard]] QtEventLoop& Loop() { return *loop_; }
    [[nodiscard]] QtDesktop& Desktop() { return *desktop_; }
    [[nodiscard]] kv::Installation& Inst() { return *inst_; }
    [[nodiscard]] kv::FileSharing& Files() { return *files_; }
    [[nodiscard]] TfMain& MainWindow() { return *main_; }
    [[nodiscard]] TfAlert& AlertComposer() { return *alert_; }
    [[nodiscard]] TfAbout& AboutBox() { return *about_; }
    [[nodiscard]] ConnectionWizard& Wizard() { return *wizard_; }
    [[nodiscard]] TfSignOut& SignOutWindow() { return *signOut_; }
    [[nodiscard]] TfPrefer& Preferences() { return *prefer_; }
    [[nodiscard]] TfAccess& AccessRights() { return *access_; }
    [[nodiscard]] TfIPConnect& AddressChooser() { return *ipConnect_; }
    [[nodiscard]] TfTask& TaskWindow() { return *task_; }
    [[nodiscard]] ChatWindows& Chats() { return *chats_; }
    [[nodiscard]] FileBrowsers& Browsers() { return *browsers_; }

  private:
    KVNetAppOptions options_;
    std::unique_ptr<QtEventLoop> loop_;
    std::unique_ptr<kv::Clock> ownClock_;
    std::unique_ptr<DialogHost> ownDialogs_;
    std::unique_ptr<QtDesktop> desktop_;
    std::unique_ptr<kv::Installation> inst_;
    std::unique_ptr<kv::FileSharing> files_;
    std::unique_ptr<kv::InstallationMail> mail_;
    std::unique_ptr<kv::HubDiscovery> hub_;
    // The windows, created once in the program's order and only shown and hidden afterwards.
    std::unique_ptr<DialogHostBoxes> boxes_;
    std::unique_ptr<TfMain> main_;
    std::unique_ptr<ConnectionWizard> wizard_;
    std::unique_ptr<TfIPConnect> ipConnect_;
    std::unique_ptr<TfSignOut> signOut_;
    std::unique_ptr<TfAlert> alert_;
    std::unique_ptr<TfPrefer> prefer_;
    std::unique_ptr<TfAbout> about_;
    std::unique_ptr<TfAccess> access_;
    std::unique_ptr<TfTask> task_;
    std::unique_ptr<ChatWindows> chats_;
    std::unique_ptr<FileBrowsers> browsers_;  // one file browser per peer session
    std::unique_ptr<kv::SignalWatch> signals_;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace kvui
