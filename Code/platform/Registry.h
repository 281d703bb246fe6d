// The few registry string values the program keeps (the uninstall entry) live in a small INI
// store, one section per key path and one line per value name:
// $XDG_CONFIG_HOME/korvanta-net/registry.ini (default ~/.config/korvanta-net/registry.ini).
// Every operation reads the store fresh and writes it back whole; failures are silent apart
// from the returned flag.
#pragma once

#include <string>

namespace kv {

class RegistryStore {
  public:
    // A store in the given file.
    explicit RegistryStore(std::string iniPath) : path_(std::move(iniPath)) {}
    // The per-user store described above.
    static RegistryStore Default();
    static std::string DefaultPath();

    const std::string& Path() const { return path_; }

    // The value's text; empty when the store, the key or the value is missing.
    std::string ReadString(const std::string& key, const std::string& name) const;
    // Sets a value, creating the key (and the store's folder) when needed.
    [[nodiscard]] bool WriteString(const std::string& key, const std::string& name,
                                   const std::string& text);
    // Removes a value when present; true when the store no longer holds it.
    bool DeleteValue(const std::string& key, const std::string& name);
    // Removes a key with all its values when present; true when the store no longer holds it.
    bool DeleteKey(const std::string& key);

  private:
    std::string path_;
};

}  // namespace kv
