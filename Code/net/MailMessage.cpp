/*
 * Builds and reads the text of POP3 and SMTP exchanges without any socket work. It cleans command
 * arguments and header values, recognises POP3 status and UIDL lines, collects SMTP multi-line
 * replies and assembles the DATA block. SmtpPath relies on CommandArgument, SmtpHeaderLines passes
 * every value through HeaderValue, and SmtpData takes the lines SmtpHeaderLines returns together
 * with the body lines.
 */
#include "net/MailMessage.h"

#include <charconv>
#include <cstdio>

namespace kv {

std::string CommandArgument(std::string_view value) {
    std::string out;
    for (char c : value)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

std::string HeaderValue(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

bool IsPop3Ok(std::string_view line) {
    // substr clamps on short input, so "+O" is simply false.
    return line.substr(0, 3) == "+OK";
}

std::string_view Pop3Unstuff(std::string_view line) {
    // "..x" becomes ".x" and ".." becomes "."; a single "." is left as it is.
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    return line;
}

std::optional<UidlLine> ParseUidlLine(std::string_view line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    UidlLine out;
    // from_chars accepts a leading '-', which the <= 0 test rejects; overflow sets ec. For "3 abc"
    // the number is 3.
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), out.number);
    if (ec != std::errc() || out.number <= 0) return std::nullopt;
    std::string_view rest = line.substr(static_cast<std::size_t>(end - line.data()));
    // The number must be followed by a space, so "3abc" is rejected.
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    // A line holding only a number and trailing blanks has no uidl and is rejected.
    if (rest.empty()) return std::nullopt;
    out.uidl = rest;
    return out;
}

bool SmtpReply::Add(std::string_view line) {
    lines_.emplace_back(line);
    // The code is reset on every line, so Code reflects only the last line.
    code_ = 0;
    if (line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' &&
        line[2] >= '0' && line[2] <= '9')
        code_ = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // "250-SIZE" returns false; "250 OK" and a line shorter than four characters, such as "250",
    // return true.
    return !(line.size() >= 4 && line[3] == '-');
}

std::string SmtpPath(std::string_view address) {
    const std::string clean = CommandArgument(address);
    // The brackets may be anywhere: "Ann <a@b>" is kept, while "a@b" becomes "<a@b>".
    if (clean.find('<') != std::string::npos && clean.find('>') != std::string::npos) return clean;
    return "<" + clean + ">";
}

std::string SmtpDate(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // UTC fields; the % 7 and % 12 keep the indexes inside the name tables.
    gmtime_r(&when, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

std::vector<std::string> SmtpHeaderLines(const SmtpHeader& header, std::time_t when) {
    std::vector<std::string> lines;
    // always is set only for Subject, which is sent even when empty.
    auto add = [&lines](const char* name, const std::string& value, bool always = false) {
        if (!value.empty() || always) lines.push_back(name + HeaderValue(value));
    };
    add("Reply-To: ", header.replyTo);
    add("Return-Path: ", header.returnPath);
    add("From: ", header.from);
    add("To: ", header.to);
    add("Cc: ", header.cc);
    add("Subject: ", header.subject, true);
    // Sender falls back to From; the line is still left out when both are empty.
    add("Sender: ", header.sender.empty() ? header.from : header.sender);
    lines.push_back("Mime-Version: 1.0");
    lines.push_back("Content-Type: text/plain; charset=\"" + HeaderValue(header.charset) + "\"");
    lines.push_back("Date: " + SmtpDate(when));
    lines.push_back("X-Mailer: ICS SMTP Component V2.32");
    return lines;
}

std::string SmtpData(const std::vector<std::string>& headerLines,
                     const std::vector<std::string>& bodyLines) {
    std::string out;
    for (const auto& line : headerLines) out.append(line).append("\r\n");
    out.append("\r\n");
    for (const auto& line : bodyLines) {
        // Split at CR LF, CR or LF.
        std::string_view rest = line;
        while (true) {
            const auto brk = rest.find_first_of("\r\n");
            const std::string_view part = rest.substr(0, brk);
            // A part starting with "." gets another one, so a body line "." goes out as ".." and
            // cannot end DATA.
            if (!part.empty() && part.front() == '.') out += '.';
            out.append(part).append("\r\n");
            // An empty body line still yields one empty CR LF line, and "a\n" yields "a" and an
            // empty line.
            if (brk == std::string_view::npos) break;
            // CR LF counts as one break, and a lone CR or LF as one each: "a\r\rb" gives "a", "",
            // "b".
            const std::size_t skip = rest.substr(brk, 2) == "\r\n" ? 2 : 1;
            rest.remove_prefix(brk + skip);
        }
    }
    out.append(".\r\n");
    return out;
}

}  // namespace kv
