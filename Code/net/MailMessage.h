// The POP3 and SMTP clients' wire format, apart from the sockets: reply reading, the message
// header, dot stuffing and un-stuffing, and keeping line breaks out of commands and headers.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Longest reply or status line accepted from a mail server (without its line end). Message lines
// of a retrieved mail may be longer; they are delivered in pieces of this size.
inline constexpr std::size_t kMailMaxLine = 64 * 1024;

// A command argument (user name, password, address, sign-on name) with CR, LF and NUL removed,
// so that it can never end its command line early and start another.
std::string CommandArgument(std::string_view value);
// A header value with every CR or LF replaced by a space, so it stays one header line.
std::string HeaderValue(std::string_view value);

// --- POP3

// True for a positive answer: "+OK" at the start of the line.
bool IsPop3Ok(std::string_view line);
// A line of a multi-line answer after the terminating "." has been ruled out: a line that
// begins with two points loses the first one.
std::string_view Pop3Unstuff(std::string_view line);
// "number uidl" of a UIDL listing (or after "+OK " of a single UIDL answer).
struct UidlLine {
    int number = 0;
    std::string uidl;
};
std::optional<UidlLine> ParseUidlLine(std::string_view line);

// --- SMTP

// Collects the lines of one SMTP reply: the reply goes on while the fourth character of a
// line is "-".
class SmtpReply {
  public:
    // Takes one line; returns true when it was the last line of the reply.
    bool Add(std::string_view line);
    // The three-digit code of the last line (0 when it does not start with three digits).
    int Code() const { return code_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    const std::string& Last() const { return lines_.back(); }
    void Clear() { lines_.clear(), code_ = 0; }
    bool Empty() const { return lines_.empty(); }

  private:
    std::vector<std::string> lines_;
    int code_ = 0;
};

// "MAIL FROM:" and "RCPT TO:" argument: the address in angle brackets, unless it already holds
// both "<" and ">".
std::string SmtpPath(std::string_view address);

// The message header values; empty values are left out (Subject is always sent).
struct SmtpHeader {
    std::string replyTo;
    std::string returnPath;
    std::string from;
    std::string to;
    std::string cc;
    std::string subject;
    std::string sender;  // when empty, From is used
    std::string charset = "iso-8859-1";
};

// Greenwich time as "Sun, 6 Dec 2026 08:54:11 GMT".
std::string SmtpDate(std::time_t when);
// The header lines in their fixed order, without line ends.
std::vector<std::string> SmtpHeaderLines(const SmtpHeader& header, std::time_t when);
// What follows DATA: the header lines, an empty line, the body lines with a point doubled at
// the start of a line, and the final ".", every line ended by CR LF. A body line holding CR or
// LF is sent as several lines, each stuffed, so no text can end the data early.
std::string SmtpData(const std::vector<std::string>& headerLines,
                     const std::vector<std::string>& bodyLines);

}  // namespace kv
