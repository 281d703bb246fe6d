// The installer's steps on real files: a package folder in a temporary place is installed
// into a temporary home (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR point into it, all
// with blanks in their names) and removed again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/uInstall.h"
#include "install/uInstallRun.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using kvtest::ScopedEnv;

// Records what the steps show, one line per call.
class RecordingView final : public kv::SetupView {
  public:
    // Only two texts are recorded: Progress::Installing becomes "show installing" and every other
    // Progress value becomes "show removing".
    void ShowProgress(Progress which) override {
        trace.push_back(which == Progress::Installing ? "show installing" : "show removing");
    }
    // The value is recorded as decimal text, so the traces read "200", "400" and so on, as the
    // tests compare them.
    void SetProgress(int value) override { trace.push_back(std::to_string(value)); }
    void HideWindows() override { trace.push_back("hide"); }
    void ErrorBox(const std::string& text) override { trace.push_back("error: " + text); }
    void InfoBox(const std::string& text) override { trace.push_back("info: " + text); }

    // Each view call appends exactly one entry, in call order. The tests compare whole vectors, so
    // one extra or missing call to the view fails them.
    std::vector<std::string> trace;
};

class Installer : public ::testing::Test {
  protected:
    // Every path has a blank in it, so the quoting of desktop entries, the removal script and the
    // registry string is exercised. XDG_DESKTOP_DIR is unset through std::nullopt, so the desktop
    // folder comes from HOME unless user-dirs.dirs names another one.
    Installer()
        : home_(root_.str() + "home/u ser"),
          envHome_("HOME", home_),
          envData_("XDG_DATA_HOME", root_.str() + "da ta"),
          envConfig_("XDG_CONFIG_HOME", root_.str() + "con fig"),
          envTemp_("TMPDIR", root_.str() + "t mp"),
          envDesktop_("XDG_DESKTOP_DIR", std::nullopt) {
        // ScopedEnv only sets the variables, so the home and temporary folders are created here;
        // the uninstaller's first stage copies the program into the temporary one.
        fs::create_directories(home_);
        fs::create_directories(root_.str() + "t mp");
        // The unpacked package, beside other content that is not the program's.
        root_.Write("pkg dir/kvnet", "#!program\n");
        // The mode 0755 lets the install test check that the installed copy is still executable
        // with access(X_OK).
        fs::permissions(root_.path() / "pkg dir/kvnet", fs::perms(0755));
        root_.Write("pkg dir/kvnet.html", "<html>help</html>");
        root_.Write("pkg dir/kvnet.con", "[Settings]\nWebHub=http://127.0.0.1/hub\n");
        root_.Write("pkg dir/Media/Done.wav", "RIFF1");
        root_.Write("pkg dir/Media/more/GetReady.wav", "RIFF2");
        // notes.txt and CMakeFiles are not part of the package; the install test expects neither
        // of them in the installation folder.
        root_.Write("pkg dir/notes.txt", "mine");
        root_.Write("pkg dir/CMakeFiles/junk.o", "obj");
        // Both folders end with "/", so the tests append file names directly, for example folder_
        // + "kvnet".
        source_ = root_.str() + "pkg dir/";
        folder_ = home_ + "/Apps/Korvanta Net/";
    }

    // The field has blanks on both sides and no final "/". The folder rules trim it and append the
    // slash, which gives exactly folder_. desktop defaults to true, so a desktop entry is written
    // unless a test asks otherwise.
    kv::InstallRequest Request(bool desktop = true) const {
        kv::InstallRequest r;
        r.folderField = "  " + home_ + "/Apps/Korvanta Net  ";
        r.desktopEntry = desktop;
        r.sourceFolder = source_;
        r.programName = "kvnet";
        // Each pair is an icon file name and its SVG text. The install writes each one into the
        // folder under that name, so Read(folder_ + kAppIconName) yields "<svg>app</svg>".
        r.icons = {{kv::kAppIconName, "<svg>app</svg>"},
                   {kv::kHelpIconName, "<svg>help</svg>"},
                   {kv::kUninstallIconName, "<svg>uninstall</svg>"}};
        return r;
    }

    // A missing file reads as "", so expectations on absent or unreadable files compare against
    // empty text instead of failing on an empty optional.
    std::string Read(const std::string& path) const { return kv::ReadWholeFile(path).value_or(""); }
    // This is the program's own menu folder under XDG_DATA_HOME. Removal is expected to delete it
    // whole, while other files in "applications" stay.
    std::string Menu() const { return root_.str() + "da ta/applications/Korvanta Net/"; }
    std::string Desktop() const { return home_ + "/Desktop/"; }
    std::string Temp() const { return root_.str() + "t mp/"; }

    // Members are initialized in declaration order. root_ comes first, so root_.str() is valid in
    // the initializers of home_ and the environment guards, and the guards are destroyed before
    // home_ and root_.
    kvtest::TempDir root_;
    std::string home_;
    ScopedEnv envHome_, envData_, envConfig_, envTemp_, envDesktop_;
    std::string source_, folder_;
};

// The wait of 1 ms keeps removals quick. runningFolder stays "" except in the round trip, which
// passes the temporary folder that the program copy runs from.
kv::RemovalRequest Removal(const std::string& folder, const std::string& running = "") {
    kv::RemovalRequest r;
    r.folder = folder;
    r.programName = "kvnet";
    r.runningFolder = running;
    r.programDeleteWaitMs = 1;
    return r;
}

std::string ExecOf(const std::string& entry) {
    return kv::IniFile::FromText(entry).Value("Desktop Entry", "Exec").value_or("<none>");
}

// std::nullopt means the field is refused. Accepted fields come back absolute, trimmed and ending
// in "/", and "~" expands to the home folder. Refused are: empty, relative or newline-containing
// fields, "/", a bare "~", the home folder and its parent (also reached through ".."), because an
// uninstall would empty them.
TEST_F(Installer, FolderFieldRules) {
    const std::string h = home_ + "/";
    struct Case {
        std::string field;
        std::optional<std::string> folder;
    } cases[] = {
        {"", std::nullopt},
        {" ", std::nullopt},
        {"a", std::nullopt},
        {"/", std::nullopt},
        {"/a", "/a/"},  // 3 characters with the "/"
        {"relative/dir", std::nullopt},
        {home_, std::nullopt},  // the uninstaller would empty these
        {h, std::nullopt},
        {root_.str() + "home", std::nullopt},
        {h + "x/..", std::nullopt},
        {"~", std::nullopt},
        {h + "bad\nname", std::nullopt},
        {"  /opt/kv  ", "/opt/kv/"},
        {"~/Apps/Korvanta Net", h + "Apps/Korvanta Net/"},
        {h + "Apps/Korvanta Net/", h + "Apps/Korvanta Net/"},
    };
    // The field is printed with each failure, so a failing row of the table can be found.
    for (const Case& c : cases)
        EXPECT_EQ(kv::InstallFolderFromField(c.field), c.folder) << "field: " << c.field;
    // Unlike the results of InstallFolderFromField, the proposed folder has no final "/".
    EXPECT_EQ(kv::ProposedInstallFolder(), h + ".local/opt/Korvanta Net");
}

// The argument is wrapped in double quotes. "$", "`" and the double quote each get a backslash,
// and that backslash is written doubled. Trace: the C++ literal "\\\\$" is two backslashes then
// "$". A backslash becomes four and "%" becomes "%%". A newline or an empty path gives
// std::nullopt.
TEST(InstallTexts, ExecArgumentsSurviveBlanksAndSpecialCharacters) {
    struct Case {
        std::string path;
        std::optional<std::string> arg;
    } cases[] = {
        {"/opt/kv/kvnet", "\"/opt/kv/kvnet\""},
        {"/home/a b/Korvanta Net/kvnet", "\"/home/a b/Korvanta Net/kvnet\""},
        {"/x/$HOME`id`/\"q\"/kvnet", "\"/x/\\\\$HOME\\\\`id\\\\`/\\\\\"q\\\\\"/kvnet\""},
        {"/x/back\\slash/50%/kvnet", "\"/x/back\\\\\\\\slash/50%%/kvnet\""},
        {"/x/line\nbreak", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kv::DesktopExecArg(c.path), c.arg) << c.path;
    // The result is single-quoted, and an inner single quote becomes '\'' (close, escaped quote,
    // reopen), so "it's" turns into 'it'\''s'.
    EXPECT_EQ(kv::ShellQuote("/a b/it's"), "'/a b/it'\\''s'");
}

// A program run from a system folder (/usr/bin) has its help page and sounds under the
// system's share folder: the installation takes them from there, the program from its own.
TEST_F(Installer, HelpAndSoundsComeFromTheShippedFilesFolder) {
    // The program and its shipped files live in separate trees, shaped like /usr/bin and
    // /usr/share/korvanta-net under the temporary root.
    root_.Write("usr/bin/kvnet", "#!system program\n");
    root_.Write("usr/share/korvanta-net/kvnet.html", "<html>shipped help</html>");
    root_.Write("usr/share/korvanta-net/Media/Done.wav", "RIFF3");
    kv::InstallRequest r = Request();
    r.sourceFolder = root_.str() + "usr/bin/";
    r.shippedFolder = root_.str() + "usr/share/korvanta-net/";
    RecordingView view;
    // ASSERT stops the test here, so the reads below never run against a failed install.
    ASSERT_TRUE(kv::RunInstall(r, view));
    EXPECT_EQ(Read(folder_ + "kvnet"), "#!system program\n");
    EXPECT_EQ(Read(folder_ + "kvnet.html"), "<html>shipped help</html>");
    EXPECT_EQ(Read(folder_ + "Media/Done.wav"), "RIFF3");
    // ShippedFilesFolderFor maps "/usr/bin/" to the share folder and returns any other folder,
    // such as source_, unchanged.
    EXPECT_EQ(kv::ShippedFilesFolderFor("/usr/bin/"), "/usr/share/korvanta-net/");
    EXPECT_EQ(kv::ShippedFilesFolderFor(source_), source_);
}

// The expected trace is: progress shown, four steps of 200 from 200 to 800, windows hidden, then a
// single success box.
TEST_F(Installer, InstallCopiesTheProgramAndWritesEntriesIconsMarkerAndRecord) {
    RecordingView view;
    ASSERT_TRUE(kv::RunInstall(Request(), view));
    EXPECT_EQ(view.trace,
              (std::vector<std::string>{"show installing", "200", "400", "600", "800", "hide",
                                        "info: Success! Thank you for installing Korvanta Net!"}));

    // The package's files, and nothing else of the folder it was unpacked in.
    for (const char* name :
         {"kvnet", "kvnet.html", "kvnet.con", "Media/Done.wav", "Media/more/GetReady.wav"})
        EXPECT_EQ(Read(folder_ + name), Read(source_ + name)) << name;
    // The copy keeps the executable bit that the fixture set with 0755.
    EXPECT_TRUE(access((folder_ + "kvnet").c_str(), X_OK) == 0);
    EXPECT_FALSE(fs::exists(folder_ + "notes.txt"));
    EXPECT_FALSE(fs::exists(folder_ + "CMakeFiles"));
    // Installing copies; it does not move the unpacked package.
    EXPECT_TRUE(fs::exists(source_ + "kvnet"));  // the unpacked copy stays as it was
    EXPECT_EQ(Read(folder_ + kv::kAppIconName), "<svg>app</svg>");
    // After the install, the folder passes the same check that removal uses, because the program
    // file and the marker are both in it.
    EXPECT_EQ(kv::CheckInstallationFolder(folder_, "kvnet"), kv::FolderCheck::Ok);

    // Exec holds the program path in double quotes, because folder_ contains a blank.
    const std::string quoted = "\"" + folder_ + "kvnet\"";
    struct Entry {
        std::string path, name, exec, icon;
    } entries[] = {
        {Menu() + "Korvanta Net.desktop", "Korvanta Net", quoted, kv::kAppIconName},
        {Menu() + "Korvanta Net Help.desktop", "Korvanta Net Help",
         "xdg-open \"" + folder_ + "kvnet.html\"", kv::kHelpIconName},
        {Menu() + "Uninstall Korvanta Net.desktop", "Uninstall Korvanta Net",
         quoted + " -uninstall", kv::kUninstallIconName},
        {Desktop() + "Korvanta Net.desktop", "Korvanta Net", quoted, kv::kAppIconName},
    };
    // All four entries share Type=Application and Path=folder_. Icon is an absolute path into the
    // installation folder, not a theme name.
    for (const Entry& e : entries) {
        const kv::IniFile file = kv::IniFile::FromText(Read(e.path));
        EXPECT_EQ(file.Value("Desktop Entry", "Name"), e.name) << e.path;
        EXPECT_EQ(file.Value("Desktop Entry", "Exec"), e.exec) << e.path;
        EXPECT_EQ(file.Value("Desktop Entry", "Icon"), folder_ + e.icon) << e.path;
        EXPECT_EQ(file.Value("Desktop Entry", "Path"), folder_) << e.path;
        EXPECT_EQ(file.Value("Desktop Entry", "Type"), "Application") << e.path;
    }
    // The desktop entry is written executable, unlike the menu entries, which are not checked for
    // it.
    EXPECT_TRUE(access((Desktop() + "Korvanta Net.desktop").c_str(), X_OK) == 0);
    // Installing again over it is taken (the folder is an installation by now).
    RecordingView again;
    // A second install into the same folder succeeds, whereas a non-empty folder without a marker
    // is refused (see FailuresStopWithTheirMessage).
    EXPECT_TRUE(kv::RunInstall(Request(), again));
    EXPECT_EQ(again.trace.back(), "info: Success! Thank you for installing Korvanta Net!");

    // The record lives under XDG_CONFIG_HOME. UninstallString uses the single-quote shell form,
    // not the double-quoted Exec form.
    kv::RegistryStore registry = kv::RegistryStore::Default();
    EXPECT_EQ(registry.Path(), root_.str() + "con fig/korvanta-net/registry.ini");
    EXPECT_EQ(registry.ReadString(kv::kUninstallKey, "DisplayName"), "Korvanta Net");
    EXPECT_EQ(registry.ReadString(kv::kUninstallKey, "UninstallString"),
              "'" + folder_ + "kvnet' -uninstall");
}

// Without user-dirs.dirs the result is HOME/Desktop/. After the file is written, the same call
// returns the folder it names, with "$HOME" expanded and "/" appended, so the result is not fixed
// at the first call.
TEST_F(Installer, DesktopFolderComesFromUserDirs) {
    EXPECT_EQ(kv::DesktopFolder(), Desktop());
    root_.Write("con fig/user-dirs.dirs",
                "# written by xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"\n");
    EXPECT_EQ(kv::DesktopFolder(), home_ + "/Schreib tisch/");
    RecordingView view;
    ASSERT_TRUE(kv::RunInstall(Request(), view));
    EXPECT_TRUE(fs::exists(home_ + "/Schreib tisch/Korvanta Net.desktop"));
}

// The blocks share the temporary home. The fourth block leaves an earlier installation in folder_,
// and the fifth block installs over it again.
TEST_F(Installer, FailuresStopWithTheirMessage) {
    // An empty field.
    {
        RecordingView view;
        auto r = Request();
        r.folderField = "  ";
        // A field that is empty after trimming fails before any progress is shown, so the trace
        // holds only the error box.
        EXPECT_FALSE(kv::RunInstall(r, view));
        EXPECT_EQ(view.trace, std::vector<std::string>{"error: Invalid folder name!"});
    }
    // A folder below a file cannot be created.
    {
        // "plain" is a file, so no folder can be created below it. The message names the folder
        // with its final "/".
        root_.Write("home/u ser/plain", "x");
        RecordingView view;
        auto r = Request();
        r.folderField = home_ + "/plain/Korvanta Net";
        EXPECT_FALSE(kv::RunInstall(r, view));
        EXPECT_EQ(view.trace, std::vector<std::string>{"error: Can not create the folder " + home_ +
                                                       "/plain/Korvanta Net/"});
    }
    // A folder with other content, which an uninstall would empty.
    {
        // Documents holds a file and no marker, so the install is refused before copying: no kvnet
        // appears there.
        root_.Write("home/u ser/Documents/letter.txt", "mine");
        RecordingView view;
        auto r = Request();
        r.folderField = home_ + "/Documents";
        EXPECT_FALSE(kv::RunInstall(r, view));
        EXPECT_EQ(view.trace, std::vector<std::string>{
                                  "error: " + kv::NotEmptyFolderText(home_ + "/Documents/")});
        EXPECT_FALSE(fs::exists(home_ + "/Documents/kvnet"));
    }
    // A target that cannot be replaced: the files copied so far stay.
    {
        // (over an earlier installation, which the folder check lets through)
        root_.Write("home/u ser/Apps/Korvanta Net/kvnet", "old");
        // The program file and MarkerText("kvnet") together make folder_ pass as an earlier
        // installation.
        root_.Write("home/u ser/Apps/Korvanta Net/" + std::string(kv::kMarkerFileName),
                    kv::MarkerText("kvnet"));
        // kvnet.html is made a non-empty folder, so copying the help file over it fails and the
        // install stops with that target's name.
        root_.Write("home/u ser/Apps/Korvanta Net/kvnet.html/keep", "x");
        RecordingView view;
        EXPECT_FALSE(kv::RunInstall(Request(), view));
        EXPECT_EQ(view.trace.back(), "error: Cannot copy to " + folder_ + "kvnet.html");
        EXPECT_TRUE(fs::exists(folder_ + "kvnet"));
        // The blocking folder is removed, so the next block gets past the copy step and fails
        // later.
        fs::remove_all(folder_ + "kvnet.html");
    }
    // The menu folder cannot be created: files copied, no entries, no record.
    {
        // A file stands where the applications folder should be. Its creation fails after the
        // copy, and the test expects neither the desktop entry nor a DisplayName in the record.
        root_.Write("da ta/applications", "not a folder");
        RecordingView view;
        EXPECT_FALSE(kv::RunInstall(Request(), view));
        EXPECT_EQ(view.trace.back(), "error: Can not create the folder " + Menu());
        EXPECT_TRUE(fs::exists(folder_ + "Media/Done.wav"));
        EXPECT_FALSE(fs::exists(Desktop() + "Korvanta Net.desktop"));
        EXPECT_EQ(kv::RegistryStore::Default().ReadString(kv::kUninstallKey, "DisplayName"), "");
    }
}

// The planted state is: home_ and "plain" get a marker, "plain" then loses its program file,
// "nomark" has the program but no marker, "link" and "homes" are links reaching the home folder,
// and "instlink" is a link to a complete installation.
TEST_F(Installer, RemovalRefusesFoldersThatAreNotAnInstallation) {
    // Program file and marker planted where no removal may go, and folders that lack one.
    for (const std::string& dir : {home_ + "/", root_.str() + "plain/", root_.str() + "nomark/"}) {
        root_.Write(dir.substr(root_.str().size()) + "kvnet", "#!program\n");
        root_.Write(dir.substr(root_.str().size()) + "own file", "precious");
    }
    for (const std::string& dir : {home_ + "/", root_.str() + "plain/"})
        root_.Write(dir.substr(root_.str().size()) + kv::kMarkerFileName, kv::MarkerText("kvnet"));
    fs::remove(root_.str() + "plain/kvnet");
    fs::create_directories(root_.path() / "real");
    // The Protected expectations for "link/" and "homes/u ser" show that the protected check looks
    // through links. A link naming even a real installation ("instlink") is expected to be
    // NotAFolder.
    fs::create_symlink(home_, root_.path() / "link");
    fs::create_symlink(root_.path() / "home", root_.path() / "homes");
    // A real installation, named through a link to it.
    root_.Write("inst/kvnet", "#!program\n");
    root_.Write("inst/" + std::string(kv::kMarkerFileName), kv::MarkerText("kvnet"));
    fs::create_symlink(root_.path() / "inst", root_.path() / "instlink");
    struct Case {
        std::string folder;
        kv::FolderCheck check;
    } cases[] = {
        {"", kv::FolderCheck::NotAbsolute},
        {"relative/", kv::FolderCheck::NotAbsolute},
        {"/", kv::FolderCheck::Protected},
        {home_ + "/", kv::FolderCheck::Protected},
        {home_ + "/Apps/..", kv::FolderCheck::Protected},
        {root_.str() + "home", kv::FolderCheck::Protected},
        {root_.str() + "link/", kv::FolderCheck::Protected},
        {root_.str() + "homes/u ser", kv::FolderCheck::Protected},
        {root_.str() + "instlink/", kv::FolderCheck::NotAFolder},
        {root_.str() + "missing/", kv::FolderCheck::NotAFolder},
        {root_.str() + "plain/", kv::FolderCheck::NoProgramFile},
        {root_.str() + "nomark/", kv::FolderCheck::NoMarker},
    };
    // The starter counts its calls. The count must stay 0, because a refused removal starts no
    // process.
    int calls = 0;
    const kv::ProcessStarter start = [&](const std::vector<std::string>&) { return ++calls > 0; };
    for (const Case& c : cases) {
        EXPECT_EQ(kv::CheckInstallationFolder(c.folder, "kvnet"), c.check) << c.folder;
        RecordingView view;
        EXPECT_FALSE(kv::RunRemoval(Removal(c.folder), view, start));
        // Each refusal shows exactly one error box, whose text is built from the folder as given,
        // with no progress shown.
        EXPECT_EQ(view.trace,
                  std::vector<std::string>{"error: " + kv::NotAnInstallationText(c.folder)});
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Read(home_ + "/own file"), "precious");
    EXPECT_EQ(Read(home_ + "/kvnet"), "#!program\n");
    EXPECT_EQ(Read(root_.str() + "nomark/own file"), "precious");
    EXPECT_EQ(Read(root_.str() + "plain/own file"), "precious");
    EXPECT_EQ(Read(root_.str() + "inst/kvnet"), "#!program\n");
    EXPECT_EQ(kv::CheckInstallationFolder(root_.str() + "inst/", "kvnet"), kv::FolderCheck::Ok);
    // The first stage refuses a program that was not installed, before copying anything.
    RecordingView view;
    // source_ holds the program but no marker, so the first stage is refused, and nothing appears
    // in the temporary folder.
    EXPECT_FALSE(kv::RunUninstallFirstStage(source_, "kvnet", view, start));
    EXPECT_EQ(view.trace, std::vector<std::string>{"error: " + kv::NotAnInstallationText(source_)});
    EXPECT_FALSE(fs::exists(Temp() + "kvnet"));
}

TEST_F(Installer, RoundTripLeavesNothingBehind) {
    RecordingView install;
    // With desktop=false no desktop entry is written. The removal below therefore has only menu
    // entries and the record to delete.
    ASSERT_TRUE(kv::RunInstall(Request(/*desktop=*/false), install));
    EXPECT_FALSE(fs::exists(Desktop() + "Korvanta Net.desktop"));
    // What the program adds while it is in use, and a link out of the folder.
    root_.Write("home/u ser/Apps/Korvanta Net/kvnet.usr", "[Default]\n");
    root_.Write("home/u ser/Apps/Korvanta Net/Chat Archive/bob.txt", "hi");
    root_.Write("outside/keep.txt", "keep");
    // The link inside the installation points outside it. After the removal, outside/keep.txt must
    // still read "keep", so the link is deleted rather than followed.
    fs::create_directory_symlink(root_.path() / "outside", folder_ + "My Shared Folder");
    // The menu entries of another program in the applications folder stay.
    root_.Write("da ta/applications/other.desktop", "[Desktop Entry]\n");

    // First stage: the program is copied into the temporary folder and started there.
    std::vector<std::string> started;
    // This starter only records argv and reports success, so the first stage can be checked
    // without starting anything.
    const kv::ProcessStarter record = [&](const std::vector<std::string>& argv) {
        started = argv;
        return true;
    };
    RecordingView first;
    ASSERT_TRUE(kv::RunUninstallFirstStage(folder_, "kvnet", first, record));
    EXPECT_TRUE(first.trace.empty());
    // The argv is: the temporary copy, the "-douninstall" switch, and the installation folder that
    // the second stage removes.
    EXPECT_EQ(started, (std::vector<std::string>{Temp() + "kvnet", "-douninstall", folder_}));
    EXPECT_EQ(Read(Temp() + "kvnet"), "#!program\n");

    // Second stage, as that copy runs it; the removal script really runs.
    RecordingView second;
    std::vector<std::string> script;
    const kv::ProcessStarter run = [&](const std::vector<std::string>& argv) {
        script = argv;
        return kv::StartDetached(argv);
    };
    // started[2] is the folder the first stage passed on. Temp() tells the removal that the
    // program runs from the temporary folder.
    ASSERT_TRUE(kv::RunRemoval(Removal(started[2], Temp()), second, run));
    EXPECT_EQ(second.trace,
              (std::vector<std::string>{"show removing", "200", "400", "600", "800", "hide",
                                        "info:    Uninstall completed.    "}));
    // The removal script lies in the temporary folder and is run with sh, so it needs no
    // executable bit.
    EXPECT_EQ(script, (std::vector<std::string>{"sh", Temp() + "kvunins.sh"}));
    EXPECT_FALSE(fs::exists(home_ + "/Apps/Korvanta Net"));
    EXPECT_TRUE(fs::exists(home_ + "/Apps"));  // above the installation: not touched
    EXPECT_FALSE(fs::exists(Menu()));
    EXPECT_TRUE(fs::exists(root_.str() + "da ta/applications/other.desktop"));
    EXPECT_EQ(Read(root_.str() + "outside/keep.txt"), "keep");
    EXPECT_EQ(kv::RegistryStore::Default().ReadString(kv::kUninstallKey, "UninstallString"), "");
    EXPECT_EQ(Read(source_ + "kvnet"), "#!program\n");

    // The script deletes the temporary copy and itself (bounded wait).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The detached script runs on its own, so its deletions are polled every 20 ms for at most 10
    // s.
    while ((fs::exists(Temp() + "kvnet") || fs::exists(Temp() + "kvunins.sh")) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(Temp() + "kvnet"));
    EXPECT_FALSE(fs::exists(Temp() + "kvunins.sh"));
    // Once the script and the copy are gone, the temporary folder must be completely empty.
    EXPECT_TRUE(fs::is_empty(Temp()));
}

// The second install points the shared menu entries, the desktop entry and the record at "Other".
// Removing the first folder must leave all of them, because they no longer name it.
TEST_F(Installer, RemovalKeepsTheEntriesAndRecordOfAnotherInstallation) {
    RecordingView view;
    ASSERT_TRUE(kv::RunInstall(Request(), view));
    auto other = Request();
    other.folderField = home_ + "/Other";
    ASSERT_TRUE(kv::RunInstall(other, view));  // the entries and record now name "Other"
    ASSERT_TRUE(kv::RunRemoval(Removal(folder_), view,
                               [](const std::vector<std::string>&) { return true; }));
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_EQ(ExecOf(Read(Menu() + "Korvanta Net.desktop")), "\"" + home_ + "/Other/kvnet\"");
    EXPECT_TRUE(fs::exists(Desktop() + "Korvanta Net.desktop"));
    EXPECT_EQ(kv::RegistryStore::Default().ReadString(kv::kUninstallKey, "UninstallString"),
              "'" + home_ + "/Other/kvnet' -uninstall");
}

}  // namespace
