/*
 * Keeps the hub's adpos in a vector in the order they were added, with two maps that record which
 * source added each adpo and how many listed adpos each source has. Add and Remove keep the maps
 * in step, so a source's count falls as its entries leave. Load fills only the vector from the
 * state file, so the entries loaded there belong to no source and count toward no limit. Save
 * writes the vector back through WriteFileAtomic.
 */
#include "discovery/HubStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "discovery/HubProtocol.h"
#include "platform/Files.h"
#include "protocol/ForAll.h"

namespace kv {

HubStore::HubStore(std::string stateFile, std::size_t maxNodes)
    : stateFile_(std::move(stateFile)), maxNodes_(maxNodes) {}

// The list is cleared first, so an unreadable file leaves it empty and a second Load does not
// append to the first.
bool HubStore::Load(std::string* error, std::size_t* skipped) {
    nodes_.clear();
    if (skipped) *skipped = 0;
    if (stateFile_.empty() || !PathExists(stateFile_)) return true;
    auto content = ReadWholeFile(stateFile_);
    if (!content) {
        if (error) *error = "cannot read " + stateFile_ + ": " + std::strerror(errno);
        return false;
    }
    std::string_view rest = *content;
    while (!rest.empty()) {
        // CR and LF each end a line, so CRLF yields an empty line that is skipped below; the last
        // line needs no terminator.
        auto nl = rest.find_first_of("\r\n");
        std::string line = Trim(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.empty() || line[0] == '#') continue;
        // Lines beyond maxNodes are counted as skipped: with maxNodes 2 and three distinct valid
        // lines, the third adds one to *skipped.
        if (!IsAdpo(line) || nodes_.size() >= maxNodes_ ||
            std::find(nodes_.begin(), nodes_.end(), line) != nodes_.end()) {
            if (skipped) ++*skipped;
            continue;
        }
        nodes_.push_back(std::move(line));
    }
    return true;
}

HubStore::AddResult HubStore::Add(const std::string& adpo, const std::string& source,
                                  std::size_t maxPerSource) {
    // Presence is checked before fullness, so adding an adpo that is already listed gives kPresent
    // even when the list or its source is full.
    if (std::find(nodes_.begin(), nodes_.end(), adpo) != nodes_.end()) return AddResult::kPresent;
    if (nodes_.size() >= maxNodes_) return AddResult::kFull;
    // Only a non-empty source with a positive limit is tracked; otherwise no map entry is made,
    // and Remove later finds nothing to count down.
    if (!source.empty() && maxPerSource > 0) {
        std::size_t& count = perSource_[source];
        if (count >= maxPerSource) return AddResult::kFull;
        ++count;
        sourceOf_[adpo] = source;
    }
    nodes_.push_back(adpo);
    return AddResult::kAdded;
}

bool HubStore::Remove(const std::string& adpo) {
    auto it = std::find(nodes_.begin(), nodes_.end(), adpo);
    if (it == nodes_.end()) return false;
    nodes_.erase(it);
    // The source's count falls with the entry and its key goes at zero, so perSource_ holds only
    // sources that still have adpos listed.
    if (auto s = sourceOf_.find(adpo); s != sourceOf_.end()) {
        if (auto c = perSource_.find(s->second); c != perSource_.end() && --c->second == 0)
            perSource_.erase(c);
        sourceOf_.erase(s);
    }
    return true;
}

bool HubStore::Save(std::string* error) const {
    if (stateFile_.empty()) return true;
    // The header starts with "#", which Load skips as a comment.
    std::string content = "# kvhub node list: one adpo per line\n";
    for (const auto& node : nodes_) content += node + "\n";
    if (WriteFileAtomic(stateFile_, content)) return true;
    if (error) *error = "cannot write " + stateFile_ + ": " + std::strerror(errno);
    return false;
}

}  // namespace kv
