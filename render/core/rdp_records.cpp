/*
 * Turns texture image and tile descriptor records into flat JSON objects, copying each field as
 * the raw number it holds.
 */
#include "render/core/rdp_records.h"

#include <nlohmann/json.hpp>

namespace Kiln {

nlohmann::json toJson(const TextureImage& image) {
    nlohmann::json object = nlohmann::json::object();
    object["address"] = image.address;
    // The keys are the short names that the tile form also uses, so a reader finds format and
    // pixel size under the same keys in both objects.
    object["fmt"] = image.format;
    object["siz"] = image.size;
    object["width"] = image.width;
    return object;
}

nlohmann::json toJson(const TileDescriptor& tile) {
    nlohmann::json object = nlohmann::json::object();
    object["fmt"] = tile.fmt;
    object["siz"] = tile.siz;
    object["line"] = tile.line;
    object["tmem"] = tile.tmem;
    object["palette"] = tile.palette;
    object["cms"] = tile.cms;
    object["cmt"] = tile.cmt;
    object["masks"] = tile.masks;
    object["maskt"] = tile.maskt;
    object["shifts"] = tile.shifts;
    object["shiftt"] = tile.shiftt;
    object["uls"] = tile.uls;
    object["ult"] = tile.ult;
    object["lrs"] = tile.lrs;
    object["lrt"] = tile.lrt;
    return object;
}

}  // namespace Kiln
