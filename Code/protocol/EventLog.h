// Where the engine's parts report what happened: the event log and the message boxes. The
// sessions and the discovery clients write here; the desktop interface (core/Desktop.h)
// extends it, so the desktop program shows the lines and boxes, kvnetd prints them and tests
// record them.
//
// Every method has a harmless default so that a front end implements only what it shows.
#pragma once

#include <string>

namespace kv {

class EventLog {
  public:
    virtual ~EventLog() = default;

    // Event log lines; the front end prefixes the time ("hh:mm:ss - ").
    virtual void LogEvent(const std::string& text) { (void)text; }
    virtual void LogError(const std::string& text) { (void)text; }

    // Modal boxes titled "Error", "Information", "Warning".
    virtual void ErrorBox(const std::string& text) { LogError(text); }
    virtual void InfoBox(const std::string& text) { LogEvent(text); }
    virtual void WarningBox(const std::string& text) { LogEvent(text); }
    // System-modal boxes with a caption, each preceded by the matching beep.
    virtual void SysErrorBox(const std::string& text, const std::string& caption) {
        LogError(caption + ": " + text);
    }
    virtual void SysWarningBox(const std::string& text, const std::string& caption) {
        LogEvent(caption + ": " + text);
    }
};

}  // namespace kv
