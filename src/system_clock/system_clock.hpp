#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vezoror::system_clock {

struct SystemClockFormat {
    std::string locale;  // e.g. "en-US"
    bool hour12 = false;

    friend bool operator==(const SystemClockFormat&, const SystemClockFormat&) = default;
};

// The user's LC_TIME locale and whether its time format uses a 12-hour clock;
// nullopt when the locale is C/POSIX or cannot be read.
std::optional<SystemClockFormat> system_clock_format();

// The same for a named locale (tests).
std::optional<SystemClockFormat> clock_format_of(const std::string& locale_name);

// {"locale": ..., "hour12": ...} in this order, or null.
nlohmann::ordered_json to_json(const std::optional<SystemClockFormat>& format);

// Pieces of the query, exposed for table tests.
// "en_US.UTF-8@euro" -> "en-US".
std::string locale_tag(std::string_view locale_name);
// True when the strftime time format shows a 12-hour clock: %I, %l, %p or
// %P, or %r whose expansion `ampm_format` (T_FMT_AMPM) holds one of those.
bool uses_12_hour_clock(std::string_view time_format, std::string_view ampm_format);

}  // namespace vezoror::system_clock
