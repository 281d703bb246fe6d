// kvnet: the desktop program.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include "platform/Paths.h"
#include "protocol/KVBlowfish.h"
#include "ui/TfMain.h"

namespace {

// SIGINT and SIGTERM close the program the normal way (so kvnet.con is written): the handler
// only writes a byte into a socket pair that the event loop watches.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("Korvanta Net");
    if (!kv::blowfish::SelfTest()) {
        QMessageBox::critical(nullptr, "Error", "Damaged encryption module!");
        return 1;
    }
    kvui::TfMain w(kv::ProgramFolder());

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&w] {
            char byte;
            [[maybe_unused]] auto n = read(signalPipe[0], &byte, 1);
            w.close();
            QApplication::quit();
        });
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
    }

    // "-auto" (exactly) is how the autostart entry starts the program: minimized.
    if (argc > 1 && std::string(argv[1]) == "-auto")
        w.showMinimized();
    else
        w.show();
    return app.exec();
}
