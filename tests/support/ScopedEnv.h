// Sets or clears an environment variable for the life of the object and restores the old
// value afterwards. TZ changes take effect at once (tzset).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kvtest {

class ScopedEnv {
  public:
    // value nullopt: the variable is removed.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void Apply(const std::optional<std::string>& value) {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
        if (name_ == "TZ") tzset();
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kvtest
