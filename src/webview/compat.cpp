#include "webview/compat.hpp"

#include <cstring>

namespace vezoror::webview::compat {

void keep_hidden_pages_running(WebKitSettings* settings) {
    static constexpr const char* off[] = {
        "HiddenPageDOMTimerThrottling",
        "HiddenPageDOMTimerThrottlingAutoIncreases",
        "PageVisibilityBasedProcessSuppression",
    };
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        for (const char* identifier : off) {
            if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace vezoror::webview::compat
