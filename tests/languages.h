// Running code and programs in a chosen language: the French locale, built
// for the tests where the system lacks it, and a program's environment.
#pragma once

#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbenza::test {

inline constexpr const char* kEnglish = "C.UTF-8";
inline constexpr const char* kFrench = "fr_FR.UTF-8";

// The LOCPATH under which fr_FR.UTF-8 exists: empty when the system has it
// (setup.sh generates it), else a folder where localedef built it from the
// system's locale sources; nothing when neither works.
inline const std::optional<std::string>& french_locale_path() {
    static const std::optional<std::string> path = []() -> std::optional<std::string> {
        const auto exists = [] {
            const locale_t french = newlocale(LC_MESSAGES_MASK, kFrench, static_cast<locale_t>(nullptr));
            if (french) freelocale(french);
            return french != nullptr;
        };
        if (const char* given = std::getenv("LOCPATH"); given && exists()) return std::string(given);
        if (!std::getenv("LOCPATH") && exists()) return std::string();
        const std::string folder = (std::filesystem::temp_directory_path() / "orbenza-locales").string();
        const std::string build =
            "mkdir -p '" + folder + "' && localedef -i fr_FR -f UTF-8 '" + folder + "/fr_FR.UTF-8' >/dev/null 2>&1";
        if (std::system(build.c_str()) != 0) return std::nullopt;
        ::setenv("LOCPATH", folder.c_str(), 1);
        if (!exists()) return std::nullopt;
        return folder;
    }();
    return path;
}

// This process's environment with `language` as LANG and none of the
// variables that would override it, and with the French locale's LOCPATH.
inline std::vector<std::string> environment_in(std::string_view language) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry = *variable;
        const std::string_view name = entry.substr(0, entry.find('='));
        if (name != "LANG" && name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES" && name != "LOCPATH")
            environment.emplace_back(entry);
    }
    environment.push_back("LANG=" + std::string(language));
    const std::optional<std::string>& french = french_locale_path();
    if (french && !french->empty()) environment.push_back("LOCPATH=" + *french);
    return environment;
}

}  // namespace orbenza::test
