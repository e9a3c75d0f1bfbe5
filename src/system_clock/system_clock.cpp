#include "system_clock/system_clock.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace vezoror::system_clock {
namespace {

// POSIX order of precedence for the LC_TIME category.
std::string time_locale_from_environment() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

bool is_c_locale(std::string_view name) {
    const std::string_view base = name.substr(0, name.find_first_of(".@"));
    return base.empty() || base == "C" || base == "POSIX";
}

// Walks a strftime format; `ampm_format` is what %r stands for, or nullopt
// while already inside that expansion.
bool walk_format(std::string_view format, std::optional<std::string_view> ampm_format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        // glibc flags, field width and the E/O modifiers may stand between
        // the % and the conversion letter.
        while (i < format.size() && std::string_view("_-0^#").find(format[i]) != std::string_view::npos) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        while (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
        if (i >= format.size()) break;
        switch (format[i]) {
            case 'I':
            case 'l':
            case 'p':
            case 'P':
                return true;
            case 'r':
                if (ampm_format && walk_format(*ampm_format, std::nullopt)) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

std::string locale_tag(std::string_view locale_name) {
    std::string tag(locale_name.substr(0, locale_name.find_first_of(".@")));
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

bool uses_12_hour_clock(std::string_view time_format, std::string_view ampm_format) {
    return walk_format(time_format, ampm_format);
}

std::optional<SystemClockFormat> clock_format_of(const std::string& locale_name) {
    if (is_c_locale(locale_name)) return std::nullopt;
    locale_t loc = newlocale(LC_TIME_MASK, locale_name.c_str(), static_cast<locale_t>(nullptr));
    // A locale that is not installed leaves the C library on C: it tells nothing.
    if (loc == static_cast<locale_t>(nullptr)) return std::nullopt;
    const std::string time_format = nl_langinfo_l(T_FMT, loc);
    const std::string ampm_format = nl_langinfo_l(T_FMT_AMPM, loc);
    freelocale(loc);
    if (time_format.empty()) return std::nullopt;
    return SystemClockFormat{locale_tag(locale_name), uses_12_hour_clock(time_format, ampm_format)};
}

std::optional<SystemClockFormat> system_clock_format() {
    return clock_format_of(time_locale_from_environment());
}

nlohmann::ordered_json to_json(const std::optional<SystemClockFormat>& format) {
    if (!format) return nullptr;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["locale"] = format->locale;
    out["hour12"] = format->hour12;
    return out;
}

}  // namespace vezoror::system_clock
