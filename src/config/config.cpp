/*
 * Turns three JSON texts, the domain settings and the icon pixels into one AppConfig, or into an
 * error text that names the offending place. build_app_config_from runs read_app, read_policy and
 * read_permissions in turn, all filling the same record; the event rules need the control window's
 * label, so read_app has to come first. The readers go through ObjectReader, which records the
 * keys it was asked for. The first failed check throws and ends the build, so no half-filled
 * configuration gets out.
 */
#include "config/config.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "config/operations.hpp"
#include "util/json.hpp"

namespace vezoror::config {

namespace {

using util::json;

// Thrown only inside this file; build_app_config_from turns it into the
// error text.
struct Malformed {
    // Place and complaint together, for example "app.json.identity: must be an object".
    std::string text;
};

// Does not return, so callers can use the checked value straight after the call without an else
// branch.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw Malformed{where + ": " + what};
}

// Reads one JSON object; every key must be read, so a misspelt key fails the
// build of the record instead of quietly leaving a default in place.
class ObjectReader {
  public:
    // Keeps a reference to the value, not a copy, so the parsed document must outlive the reader.
    ObjectReader(const json& value, std::string where) : value_(value), where_(std::move(where)) {
        if (!value_.is_object()) fail(where_, "must be an object");
    }

    // Marks the key as read, which is what done() later checks. The result points into the
    // document and lives as long as it does.
    const json& at(const std::string& key) {
        const auto it = value_.find(key);
        if (it == value_.end()) fail(where_, "\"" + key + "\" is missing");
        seen_.insert(key);
        return *it;
    }

    std::string where(const std::string& key) const { return where_ + "." + key; }

    std::string string(const std::string& key) {
        const json& v = at(key);
        // The type test has to come first, because get_ref throws the library's own error on a
        // value that is not a string.
        if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
            fail(where(key), "must be a non-empty string");
        }
        return v.get<std::string>();
    }

    bool boolean(const std::string& key) {
        const json& v = at(key);
        if (!v.is_boolean()) fail(where(key), "must be true or false");
        return v.get<bool>();
    }

    // Accepts 1 to 100000, so the value fits an int. A number written as 5.0 is parsed as floating
    // point and refused.
    int positive(const std::string& key) {
        const json& v = at(key);
        if (!v.is_number_integer() || v.get<long long>() <= 0 || v.get<long long>() > 100000) {
            fail(where(key), "must be a positive whole number");
        }
        return v.get<int>();
    }

    std::vector<std::string> strings(const std::string& key) { return string_list(at(key), where(key)); }

    // Static because the directive lists in read_policy are array elements without a key of their
    // own, which strings() could not reach.
    static std::vector<std::string> string_list(const json& v, const std::string& where) {
        if (!v.is_array() || v.empty()) fail(where, "must be a non-empty list of strings");
        std::vector<std::string> out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string() || v[i].get_ref<const std::string&>().empty()) {
                // The index goes into the error, so the second entry of a list is reported as
                // "[1]".
                fail(where + "[" + std::to_string(i) + "]", "must be a non-empty string");
            }
            out.push_back(v[i].get<std::string>());
        }
        return out;
    }

    // Call this after the last read, since a key not read yet is reported as unknown. A nested
    // object needs its own reader and its own done(): the outer reader sees just the nested
    // object's key, not what is inside it.
    void done() const {
        for (const auto& [key, _] : value_.items()) {
            if (!seen_.contains(key)) fail(where_, "unknown key \"" + key + "\"");
        }
    }

  private:
    const json& value_;
    std::string where_;
    std::set<std::string> seen_;
};

json parse(std::string_view text, const std::string& name) {
    auto value = util::parse_json(text);
    if (!value) fail(name, "is not valid JSON");
    return std::move(*value);
}

// Wants at least one dot, no empty label and at most 253 characters. "example.com" passes;
// "localhost", "a..b", "Example.com" and "example.com." fail.
void check_domain(const std::string& domain, const std::string& setting) {
    // The domains are spliced into a policy and a pattern; only plain
    // lower-case host names keep both meaning what they say.
    bool ok = domain.size() <= 253 && domain.find('.') != std::string::npos;
    // Length of the label being read; it drops to zero at each dot.
    std::size_t label = 0;
    for (char c : domain) {
        if (c == '.') {
            ok = ok && label > 0;
            label = 0;
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            ++label;
        } else {
            ok = false;
        }
    }
    // A zero length at the end means a trailing dot or an empty text, which the loop alone does
    // not catch.
    if (!ok || label == 0) fail(setting, "\"" + domain + "\" is not a lower-case domain name");
}

// Turns "example.com" into "example\.com", so that the dot matches just itself in the pattern.
// Dots are the sole characters that need this, because check_domain has already limited the rest
// to letters, digits and hyphens.
std::string escape_dots(const std::string& domain) {
    std::string out;
    for (char c : domain) {
        if (c == '.') out += '\\';
        out += c;
    }
    return out;
}

// Replaces every "{name}" by its value; an unknown or unclosed placeholder is
// an error, never left in the text.
std::string expand(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values,
                   const std::string& where) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A "}" that closes a placeholder is skipped together with it below, so one met here has
        // no opening brace.
        if (text[i] == '}') fail(where, "stray \"}\" in \"" + text + "\"");
        if (text[i] != '{') {
            out += text[i++];
            continue;
        }
        const auto close = text.find('}', i);
        if (close == std::string::npos) fail(where, "unclosed placeholder in \"" + text + "\"");
        // For "{cloudProvider}" at position 0, `close` is 14 and the name is the 13 characters
        // from position 1.
        const std::string name = text.substr(i + 1, close - i - 1);
        const auto it =
            std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == name; });
        if (it == values.end()) fail(where, "unknown placeholder {" + name + "}");
        // The inserted value is not scanned again, so braces inside a value would be copied as
        // they are.
        out += it->second;
        i = close + 1;
    }
    return out;
}

void read_app(const json& root, AppConfig& config) {
    ObjectReader app(root, "app.json");

    ObjectReader identity(app.at("identity"), app.where("identity"));
    config.identity.product_name = identity.string("productName");
    config.identity.version = identity.string("version");
    config.identity.identifier = identity.string("identifier");
    identity.done();

    ObjectReader package(app.at("package"), app.where("package"));
    // The package fields land in the same identity record, but the package version stays separate
    // from the identity's version; nothing here requires the two to agree.
    config.identity.authors = package.string("authors");
    config.identity.description = package.string("description");
    config.identity.package_name = package.string("name");
    config.identity.package_version = package.string("version");
    package.done();

    ObjectReader window(app.at("controlWindow"), app.where("controlWindow"));
    auto& w = config.control_window;
    w.label = window.string("label");
    w.url = window.string("url");
    w.title = window.string("title");
    w.width = window.positive("width");
    w.height = window.positive("height");
    w.min_width = window.positive("minWidth");
    w.min_height = window.positive("minHeight");
    w.center = window.boolean("center");
    w.maximized = window.boolean("maximized");
    w.visible = window.boolean("visible");
    w.transparent = window.boolean("transparent");
    w.decorations = window.boolean("decorations");
    w.shadow = window.boolean("shadow");
    w.resizable = window.boolean("resizable");
    w.maximizable = window.boolean("maximizable");
    w.minimizable = window.boolean("minimizable");
    w.closable = window.boolean("closable");
    w.focus = window.boolean("focus");
    w.fullscreen = window.boolean("fullscreen");
    w.always_on_top = window.boolean("alwaysOnTop");
    w.skip_taskbar = window.boolean("skipTaskbar");
    w.drag_drop_enabled = window.boolean("dragDropEnabled");
    window.done();
    // Equal sizes are allowed; a minimum above the starting size in either direction is refused.
    if (w.min_width > w.width || w.min_height > w.height) {
        fail(app.where("controlWindow"), "the minimum size exceeds the size");
    }
    if (w.label != "control") fail(app.where("controlWindow.label"), "must be \"control\"");

    ObjectReader development(app.at("development"), app.where("development"));
    config.development.dev_url = development.string("devUrl");
    config.development.frontend_dist = development.string("frontendDist");
    development.done();
    if (!config.development.dev_url.starts_with("http://")) {
        fail(app.where("development.devUrl"), "must be a plain http:// address");
    }

    config.bundle_icons = app.strings("bundleIcons");
    config.injected_globals = app.strings("injectedGlobals");
    app.done();
}

void read_policy(const json& root, const Domains& domains, AppConfig& config) {
    ObjectReader policy(root, "policy.json");

    // The defaults the web UI is built with; the build's settings win here.
    ObjectReader defaults(policy.at("domains"), policy.where("domains"));
    // The defaults are checked but not stored; what goes into the configuration is the `domains`
    // argument. A malformed default therefore fails the build even when the settings override it.
    check_domain(defaults.string("cloudWebPrimary"), defaults.where("cloudWebPrimary"));
    check_domain(defaults.string("cloudWebSecondary"), defaults.where("cloudWebSecondary"));
    check_domain(defaults.string("cloudProvider"), defaults.where("cloudProvider"));
    defaults.done();

    // These checks have to come before the domains are spliced into the URL pattern and the
    // policies below. The errors name the build setting instead of a JSON path, because the value
    // came from there.
    check_domain(domains.cloud_web_primary, "VEZOROR_CLOUD_WEB_DOMAIN_PRIMARY");
    check_domain(domains.cloud_web_secondary, "VEZOROR_CLOUD_WEB_DOMAIN_SECONDARY");
    check_domain(domains.cloud_provider, "VEZOROR_CLOUD_PROVIDER_DOMAIN");
    if (domains.cloud_web_primary == domains.cloud_web_secondary) {
        fail("VEZOROR_CLOUD_WEB_DOMAIN_SECONDARY", "must differ from the primary web domain");
    }
    config.domains = domains;

    // The native side matches URLs without a regex engine (see access.cpp), so
    // the template must be the one that matcher implements.
    const std::string pattern = policy.string("openUrlPattern");
    if (pattern != open_url_pattern_template) {
        fail(policy.where("openUrlPattern"), "must be \"" + std::string(open_url_pattern_template) + "\"");
    }
    // With example.com and example.org the placeholder becomes "example\.com|example\.org". It is
    // the one placeholder known here; the policy's names are not accepted in the pattern, nor this
    // one in the policy.
    config.url_allow_pattern = expand(pattern,
                                      {{"cloudWebDomains", escape_dots(domains.cloud_web_primary) + "|" +
                                                               escape_dots(domains.cloud_web_secondary)}},
                                      policy.where("openUrlPattern"));

    // Unescaped, unlike in the URL pattern, because policy sources are plain host names and not
    // regular expressions.
    const std::vector<std::pair<std::string, std::string>> values{
        {"cloudWebPrimary", domains.cloud_web_primary},
        {"cloudWebSecondary", domains.cloud_web_secondary},
        {"cloudProvider", domains.cloud_provider},
    };
    ObjectReader csp(policy.at("csp"), policy.where("csp"));
    auto read_directives = [&](const std::string& key) {
        const json& list = csp.at(key);
        const std::string where = csp.where(key);
        if (!list.is_array() || list.empty()) fail(where, "must be a non-empty list of directives");
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = where + "[" + std::to_string(i) + "]";
            auto words = ObjectReader::string_list(list[i], at);
            if (words.size() < 2) fail(at, "needs a directive name and at least one source");
            std::vector<std::string> sources;
            for (std::size_t s = 1; s < words.size(); ++s) {
                auto source = expand(words[s], values, at);
                // Checked after expansion, on the text that will really be joined. A space would
                // split one source into two, and a semicolon would start a new directive.
                if (source.find_first_of(" ;,\t\r\n") != std::string::npos) {
                    fail(at, "source \"" + source + "\" holds a separator");
                }
                sources.push_back(std::move(source));
            }
            // Browsers ignore a directive that appears a second time in a policy, so its sources
            // would be lost without notice.
            const bool repeated =
                std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.first == words[0]; });
            if (repeated) fail(at, "directive " + words[0] + " appears twice");
            out.emplace_back(words[0], std::move(sources));
        }
        return out;
    };
    auto release = read_directives("release");
    // A copy, so that the additions below leave the release policy untouched.
    auto development = release;
    for (auto& [name, sources] : read_directives("developmentAdditions")) {
        auto it = std::find_if(development.begin(), development.end(),
                               [&](const auto& d) { return d.first == name; });
        if (it == development.end()) {
            fail(csp.where("developmentAdditions"), "directive " + name + " is not in the release policy");
        }
        // The additions go after the release sources of the same directive, so development gets
        // everything release lists and then some.
        it->second.insert(it->second.end(), sources.begin(), sources.end());
    }
    csp.done();
    policy.done();

    // Writes the header form, such as "default-src 'self'; img-src 'self' data:", in the order the
    // directives were listed.
    auto join = [](const auto& directives) {
        std::string out;
        for (const auto& [name, sources] : directives) {
            if (!out.empty()) out += "; ";
            out += name;
            for (const auto& source : sources) out += " " + source;
        }
        return out;
    };
    config.csp.release = join(release);
    config.csp.development = join(development);
}

// "set_wake_lock" becomes "allow-set-wake-lock".
std::string permission_name_for(std::string_view command) {
    std::string out = "allow-";
    for (char c : command) out += c == '_' ? '-' : c;
    return out;
}

// Needs config.control_window.label, which read_app has set by then, and reads controlOnly before
// the senders because each sender is checked against it.
void read_event_rules(const json& value, const std::string& where, AppConfig& config) {
    ObjectReader rules(value, where);
    EventRules& out = config.events;
    out.native_prefix = rules.string("nativePrefix");
    out.control_only = rules.strings("controlOnly");
    const json& senders = rules.at("senders");
    const std::string at_senders = rules.where("senders");
    if (!senders.is_array() || senders.empty()) fail(at_senders, "must be a non-empty list");
    for (std::size_t i = 0; i < senders.size(); ++i) {
        const std::string at = at_senders + "[" + std::to_string(i) + "]";
        ObjectReader entry(senders[i], at);
        EventSender sender{entry.strings("windows"), entry.strings("events"), entry.strings("targets")};
        entry.done();
        // Only the control window's own rule may name what only it sends;
        // checked here so a broad grant cannot hide behind the run-time check.
        const bool control_only_rule =
            sender.windows.size() == 1 && sender.windows[0] == config.control_window.label;
        if (!control_only_rule) {
            // Wildcards count as naming the event: a rule with the pattern "a*" is refused when
            // controlOnly holds "abc".
            for (const auto& name : out.control_only)
                for (const auto& pattern : sender.events)
                    if (label_matches(pattern, name))
                        fail(at, "event \"" + name + "\" is the control window's alone");
        }
        out.senders.push_back(std::move(sender));
    }
    rules.done();
}

// Reads the permission lists first, then the capability groups that refer to them, then the event
// rules. At the end it flattens groups and permissions into config.grants, the map from operation
// to window patterns that check_access looks into.
void read_permissions(const json& root, AppConfig& config) {
    ObjectReader file(root, "permissions.json");
    // Shared by both permission lists, so an identifier used in one cannot be defined again in the
    // other.
    std::set<std::string> identifiers;

    auto read_set = [&](const json& list, const std::string& where, bool application) {
        if (!list.is_array() || list.empty()) fail(where, "must be a non-empty list");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = where + "[" + std::to_string(i) + "]";
            ObjectReader entry(list[i], at);
            Permission permission{entry.string("identifier"), entry.strings("allow")};
            entry.done();
            if (!identifiers.insert(permission.identifier).second) {
                fail(at, "permission " + permission.identifier + " is defined twice");
            }
            for (const auto& operation : permission.operations) {
                const bool command = is_command(operation);
                if (!command && !is_framework_operation(operation)) {
                    fail(at, "unknown operation \"" + operation + "\"");
                }
                // Keeps commands out of the framework list. There the name and one-command rules
                // below do not run, so a command could slip past them.
                if (command != application) {
                    fail(at, "operation \"" + operation + "\" belongs in the other permission list");
                }
            }
            if (application) {
                // One permission per command, named after it; the secret store's
                // clear stays unreachable from every page.
                if (permission.operations.size() != 1 ||
                    permission.identifier != permission_name_for(permission.operations[0])) {
                    fail(at, "an application permission allows exactly the command it is named after");
                }
                if (permission.operations[0] == "keychain_clear") {
                    fail(at, "no permission may allow keychain_clear");
                }
            }
            config.permissions.push_back(std::move(permission));
        }
    };
    read_set(file.at("application"), file.where("application"), true);
    // Makes the permission data follow command_names: a command added there without its permission
    // fails here. It runs before the framework list is read, while `identifiers` holds application
    // permissions alone, so a framework entry with a fitting name cannot satisfy it.
    for (std::string_view command : command_names) {
        if (command == "keychain_clear") continue;
        if (!identifiers.contains(permission_name_for(command))) {
            fail(file.where("application"), "no permission for " + std::string(command));
        }
    }
    read_set(file.at("framework"), file.where("framework"), false);

    const json& groups = file.at("capabilities");
    const std::string where = file.where("capabilities");
    if (!groups.is_array() || groups.empty()) fail(where, "must be a non-empty list");
    std::set<std::string> group_names;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        ObjectReader entry(groups[i], at);
        CapabilityGroup group{entry.string("identifier"), entry.strings("windows"),
                              entry.strings("permissions")};
        entry.done();
        if (!group_names.insert(group.identifier).second) {
            fail(at, "group " + group.identifier + " is defined twice");
        }
        // Starts empty for each group, so duplicates are refused within a group while several
        // groups may share a permission.
        std::set<std::string> seen;
        for (const auto& name : group.permissions) {
            if (!identifiers.contains(name)) fail(at, "unknown permission \"" + name + "\"");
            if (!seen.insert(name).second) fail(at, "permission " + name + " is listed twice");
        }
        config.capabilities.push_back(std::move(group));
    }
    read_event_rules(file.at("events"), file.where("events"), config);
    file.done();

    // Example: one group gives an operation to "control", a second gives it to "control" and
    // "view-*". The operation's entry ends up as "control", "view-*".
    for (const auto& group : config.capabilities) {
        for (const auto& name : group.permissions) {
            // The result is used without a check for end(), because every name in a group was
            // found in `identifiers` above, and each identifier there has its entry in
            // config.permissions.
            const auto& permission = *std::find_if(config.permissions.begin(), config.permissions.end(),
                                                   [&](const Permission& p) { return p.identifier == name; });
            for (const auto& operation : permission.operations) {
                auto& patterns = config.grants[operation];
                for (const auto& pattern : group.windows) {
                    // Two groups, or two permissions of one group, can grant the same operation to
                    // the same window; the pattern is then stored once.
                    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
                        patterns.push_back(pattern);
                    }
                }
            }
        }
    }
}

}  // namespace

std::expected<AppConfig, std::string> build_app_config_from(const ConfigSources& sources) {
    try {
        AppConfig config;
        // The parsed document is a temporary that lives until this call returns. That is long
        // enough for the readers' references, and the strings kept in config are copies.
        read_app(parse(sources.app_json, "app.json"), config);
        read_policy(parse(sources.policy_json, "policy.json"), sources.domains, config);
        read_permissions(parse(sources.permissions_json, "permissions.json"), config);
        // Four bytes for each pixel, 4096 in all; another size would not fit the fixed width and
        // height set below.
        if (sources.default_icon_rgba.size() != 32 * 32 * 4) {
            fail("icons/32x32.rgba", "must hold 32 x 32 RGBA pixels");
        }
        config.default_icon.width = 32;
        config.default_icon.height = 32;
        config.default_icon.rgba.assign(sources.default_icon_rgba.begin(), sources.default_icon_rgba.end());
        return config;
    } catch (const Malformed& error) {
        return std::unexpected("malformed application configuration: " + error.text);
    } catch (const json::exception& error) {
        // Errors thrown by the JSON library itself get the same opening words, but carry the
        // library's text instead of a place in our files. Other exceptions, such as running out of
        // memory, pass through to the caller.
        return std::unexpected(std::string("malformed application configuration: ") + error.what());
    }
}

std::expected<AppConfig, std::string> build_app_config() { return build_app_config_from(embedded_sources()); }

}  // namespace vezoror::config
