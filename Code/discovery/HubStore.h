// The hub server's list of registered adpos, kept in memory in the order they were added and
// saved to a state file after every change, so that a restarted hub lists the same peers.
//
// State file: one adpo per line, lines starting with "#" are comments. It is written to a
// temporary file beside it and renamed into place, so a crash never leaves half a list.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kv {

class HubStore {
  public:
    // stateFile empty: the list lives in memory only. maxNodes bounds the list.
    HubStore(std::string stateFile, std::size_t maxNodes);

    // Reads the state file. A missing file is an empty list; lines that are not adpos,
    // repeated adpos and adpos beyond the bound are dropped (their count is returned in
    // *skipped). False (with *error) when the file exists but cannot be read.
    bool Load(std::string* error, std::size_t* skipped = nullptr);

    enum class AddResult { kAdded, kPresent, kFull };
    // Adds an adpo (a valid one, see IsAdpo) unless it is listed already or the list is full,
    // or (kFull as well) the caller's source address has added maxPerSource adpos that are
    // still listed: one caller cannot fill the list. An empty source is not counted.
    AddResult Add(const std::string& adpo, const std::string& source = {},
                  std::size_t maxPerSource = 0);
    // Removes the adpo; false when it was not listed.
    bool Remove(const std::string& adpo);

    const std::vector<std::string>& Nodes() const { return nodes_; }

    // Writes the list to the state file; true when there is none. False (with *error) when
    // the file could not be written; the file then keeps its previous content.
    [[nodiscard]] bool Save(std::string* error) const;

  private:
    std::string stateFile_;
    std::size_t maxNodes_;
    std::vector<std::string> nodes_;
    std::map<std::string, std::string> sourceOf_;   // adpo -> the address that added it
    std::map<std::string, std::size_t> perSource_;  // adpos listed per source address
};

}  // namespace kv
