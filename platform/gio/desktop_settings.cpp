#include "platform/desktop_settings.h"

#include <gio/gio.h>

namespace zvk::platform {

namespace {

/// The settings of an installed schema that has the key, or null. g_settings_new aborts the
/// process on a schema that is not installed: it is looked up first.
GSettings* SettingsWithKey(const char* schema_id, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (schema == nullptr) return nullptr;
    GSettings* settings = g_settings_schema_has_key(schema, key) ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    g_settings_schema_unref(schema);
    return settings;
}

}  // namespace

std::optional<bool> desktop_animations_enabled() {
    GSettings* settings = SettingsWithKey("org.gnome.desktop.interface", "enable-animations");
    if (settings == nullptr) return std::nullopt;
    const bool enabled = g_settings_get_boolean(settings, "enable-animations") != FALSE;
    g_object_unref(settings);
    return enabled;
}

DoubleClickLimits desktop_double_click_limits() {
    DoubleClickLimits limits;
    GSettings* settings = SettingsWithKey("org.gnome.desktop.peripherals.mouse", "double-click");
    if (settings == nullptr) return limits;
    // The key is an integer; a value of no use (zero or less) leaves the default.
    GVariant* value = g_settings_get_value(settings, "double-click");
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) && g_variant_get_int32(value) > 0)
        limits.time_ms = static_cast<std::uint32_t>(g_variant_get_int32(value));
    g_variant_unref(value);
    g_object_unref(settings);
    return limits;
}

}  // namespace zvk::platform
