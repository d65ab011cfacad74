/*
 * Declares one flat record of resolved guest locations, and the single field list from which both
 * the record and its resolver are generated. The list is an X-macro: a row names a kind, a member
 * and a binding name, and whoever expands it first defines what the five kinds mean. Here they
 * become member declarations; the resolver redefines them as assignments, so the two cannot drift
 * apart. Callers normally take the shared record from linked_presentation_bindings, or call
 * resolve_presentation_bindings with data of their own, and use routine_address for a routine that
 * has no field in the list.
 */
#pragma once
// The guest addresses, expected instruction words and record field offsets that the scene capture
// and the game hook context read, resolved once by name from the linked binding tables. A name the
// linked revision lacks is 0 here and matches nothing, so the game and the test cartridge take one
// path; the cartridge binds the rows its tests need.

#include <cstdint>
#include <string_view>

namespace zvk::console {
// Forward declarations are enough because the functions below take these types by reference only.
// Code that includes this header does not pull in the console header through it; code that builds
// or reads the linked data itself needs the full definitions from there.
struct LinkedGameData;
struct GameDescriptor;
struct GameBindings;
}  // namespace zvk::console

namespace zvk::game {

/// An instruction the hooks check before they rely on the code around it.
struct InstructionGuard {
    // Zero stands for a guard that did not resolve, either because no row has the name or because
    // its segment or address sum was out of range. Test this field and not the word, since an
    // out-of-range row still delivers its expected word.
    std::uint32_t address = 0;
    // Holds the full 32-bit instruction word copied from the binding row, not a word read from
    // guest memory. Resolving a guard therefore proves nothing about the running guest: the
    // comparison with the word at the address is left to the code that uses the guard.
    std::uint32_t expected_word = 0;
    // Compares both fields, so two guards at the same address with different expected words are
    // unequal. PresentationBindings needs this operator, because its own defaulted comparison goes
    // through its guard members.
    friend bool operator==(const InstructionGuard&, const InstructionGuard&) = default;
};

// The fields in their record order: data addresses, routine addresses, call-site addresses,
// instruction guards and `layout.*` field offsets.
#define ZVK_PRESENTATION_BINDING_FIELDS \
    ZVK_PB_DATA(globals_current_level, "globals.currentLevel") \
    ZVK_PB_DATA(globals_object_list, "globals.objectList") \
    ZVK_PB_DATA(globals_object_count, "globals.objectCount") \
    ZVK_PB_DATA(diagnostic_camera_viewport0, "diagnostic.cameraViewport0") \
    ZVK_PB_DATA(diagnostic_camera_viewport1, "diagnostic.cameraViewport1") \
    ZVK_PB_DATA(renderer_world_matrix, "renderer.worldMatrix") \
    ZVK_PB_DATA(diagnostic_camera_view_state, "diagnostic.cameraViewState") \
    ZVK_PB_DATA(diagnostic_camera_matrix_input, "diagnostic.cameraMatrixInput") \
    ZVK_PB_DATA(diagnostic_shadow_clip_state, "diagnostic.shadowClipState") \
    ZVK_PB_DATA(renderer_shadow_polygons, "renderer.shadowPolygons") \
    ZVK_PB_DATA(diagnostic_shadow_vertex_start, "diagnostic.shadowVertexStart") \
    ZVK_PB_DATA(diagnostic_shadow_batch_start, "diagnostic.shadowBatchStart") \
    ZVK_PB_DATA(diagnostic_shadow_vertex_count, "diagnostic.shadowVertexCount") \
    ZVK_PB_DATA(diagnostic_shadow_triangle_start, "diagnostic.shadowTriangleStart") \
    ZVK_PB_DATA(renderer_shadow_unclipped_points, "renderer.shadowUnclippedPoints") \
    ZVK_PB_DATA(renderer_shadow_clipped_points, "renderer.shadowClippedPoints") \
    ZVK_PB_DATA(renderer_sky_actor, "renderer.skyActor") \
    ZVK_PB_DATA(renderer_matrix_queue_count, "renderer.matrixQueueCount") \
    ZVK_PB_DATA(renderer_matrix_queue, "renderer.matrixQueue") \
    ZVK_PB_DATA(globals_current_track, "globals.currentTrack") \
    ZVK_PB_DATA(diagnostic_door_render_mode, "diagnostic.doorRenderMode") \
    ZVK_PB_DATA(renderer_camera_transform, "renderer.cameraTransform") \
    ZVK_PB_DATA(renderer_camera_inverse_matrix, "renderer.cameraInverseMatrix") \
    ZVK_PB_SYMBOL(game_obj_print_model_object, "game.objPrintModelObject") \
    ZVK_PB_SYMBOL(game_obj_print_object, "game.objPrintObject") \
    ZVK_PB_SYMBOL(game_shadow_bounding_box, "game.shadowBoundingBox") \
    ZVK_PB_SYMBOL(game_cosf, "game.Cosf") \
    ZVK_PB_SYMBOL(game_sinf, "game.Sinf") \
    ZVK_PB_INSTRUCTION(native_query_capture_return, "native.query_capture_return") \
    ZVK_PB_GUARD(render_lod_entry, "render.lod.entry") \
    ZVK_PB_GUARD(render_lod_detail, "render.lod.detail") \
    ZVK_PB_GUARD(render_lod_threshold, "render.lod.threshold") \
    ZVK_PB_GUARD(render_lod_selector, "render.lod.selector") \
    ZVK_PB_GUARD(render_camera_entry, "render.camera.entry") \
    ZVK_PB_GUARD(render_camera_flags, "render.camera.flags") \
    ZVK_PB_GUARD(render_camera_mask, "render.camera.mask") \
    ZVK_PB_INSTRUCTION(render_camera_rpy0, "render.camera.rpy0") \
    ZVK_PB_INSTRUCTION(render_camera_rpy2, "render.camera.rpy2") \
    ZVK_PB_INSTRUCTION(render_camera_rpy4, "render.camera.rpy4") \
    ZVK_PB_INSTRUCTION(render_camera_rpy1, "render.camera.rpy1") \
    ZVK_PB_INSTRUCTION(render_camera_rpy3, "render.camera.rpy3") \
    ZVK_PB_INSTRUCTION(render_camera_rpy5, "render.camera.rpy5") \
    ZVK_PB_INSTRUCTION(render_camera_ypr0, "render.camera.ypr0") \
    ZVK_PB_INSTRUCTION(render_camera_ypr2, "render.camera.ypr2") \
    ZVK_PB_INSTRUCTION(render_camera_ypr4, "render.camera.ypr4") \
    ZVK_PB_INSTRUCTION(render_camera_ypr1, "render.camera.ypr1") \
    ZVK_PB_INSTRUCTION(render_camera_ypr3, "render.camera.ypr3") \
    ZVK_PB_INSTRUCTION(render_camera_ypr5, "render.camera.ypr5") \
    ZVK_PB_DATA(globals_s_resolution_index, "globals.sResolutionIndex") \
    ZVK_PB_DATA(renderer_resolution_modes, "renderer.resolutionModes") \
    ZVK_PB_DATA(diagnostic_cutscene_state, "diagnostic.cutsceneState") \
    ZVK_PB_DATA(renderer_fade_mode, "renderer.fadeMode") \
    ZVK_PB_DATA(renderer_fade_enabled, "renderer.fadeEnabled") \
    ZVK_PB_DATA(diagnostic_cutscene_byte3, "diagnostic.cutsceneByte3") \
    ZVK_PB_DATA(diagnostic_cutscene_byte0, "diagnostic.cutsceneByte0") \
    ZVK_PB_DATA(diagnostic_cutscene_byte1, "diagnostic.cutsceneByte1") \
    ZVK_PB_DATA(diagnostic_cutscene_byte2, "diagnostic.cutsceneByte2") \
    ZVK_PB_DATA(renderer_fade_vertex_banks, "renderer.fadeVertexBanks") \
    ZVK_PB_DATA(renderer_fade_triangle_banks, "renderer.fadeTriangleBanks") \
    ZVK_PB_DATA(renderer_fade_bank_index, "renderer.fadeBankIndex") \
    ZVK_PB_DATA(renderer_fade_display_list, "renderer.fadeDisplayList") \
    ZVK_PB_DATA(renderer_viewports, "renderer.viewports") \
    ZVK_PB_DATA(renderer_sp_setup_display_list, "renderer.spSetupDisplayList") \
    ZVK_PB_DATA(renderer_setup_display_list, "renderer.setupDisplayList") \
    ZVK_PB_DATA(renderer_font_display_list, "renderer.fontDisplayList") \
    ZVK_PB_DATA(globals_debug_print_end, "globals.debugPrintEnd") \
    ZVK_PB_DATA(renderer_debug_print_buffer, "renderer.debugPrintBuffer") \
    ZVK_PB_DATA(renderer_game_scene_mode, "renderer.gameSceneMode") \
    ZVK_PB_DATA(renderer_display_list_cursor, "renderer.displayListCursor") \
    ZVK_PB_DATA(renderer_display_list_banks, "renderer.displayListBanks") \
    ZVK_PB_DATA(renderer_display_list_bank_index, "renderer.displayListBankIndex") \
    ZVK_PB_DATA(renderer_render_framebuffer, "renderer.renderFramebuffer") \
    ZVK_PB_DATA(renderer_blur_enabled, "renderer.blurEnabled") \
    ZVK_PB_INSTRUCTION(render_rain_submit_return, "render.rain.submit_return") \
    ZVK_PB_INSTRUCTION(render_rain_segment_return, "render.rain.segment_return") \
    ZVK_PB_INSTRUCTION(render_rain_debug_return, "render.rain.debug_return") \
    ZVK_PB_INSTRUCTION(render_rain_fade_return, "render.rain.fade_return") \
    ZVK_PB_INSTRUCTION(render_rain_simple_return, "render.rain.simple_return") \
    ZVK_PB_INSTRUCTION(render_rain_spatial_return, "render.rain.spatial_return") \
    ZVK_PB_GUARD(render_rain_fade_call, "render.rain.fade_call") \
    ZVK_PB_GUARD(render_rain_segment_call, "render.rain.segment_call") \
    ZVK_PB_GUARD(render_rain_effects_call, "render.rain.effects_call") \
    ZVK_PB_GUARD(render_blur_getter0, "render.blur.getter0") \
    ZVK_PB_GUARD(render_blur_getter1, "render.blur.getter1") \
    ZVK_PB_GUARD(render_blur_getter2, "render.blur.getter2") \
    ZVK_PB_GUARD(render_blur_getter3, "render.blur.getter3") \
    ZVK_PB_SYMBOL(game_main_update, "game.mainUpdate") \
    ZVK_PB_SYMBOL(game_setup_clear_screen, "game.setupClearScreen") \
    ZVK_PB_SYMBOL(game_seg_set_base, "game.segSetBase") \
    ZVK_PB_SYMBOL(game_di_printf_all, "game.diPrintfAll") \
    ZVK_PB_SYMBOL(game_fx_draw_fade_geometry, "game.fxDrawFadeGeometry") \
    ZVK_PB_SYMBOL(game_draw_clear_screen, "game.drawClearScreen") \
    ZVK_PB_SYMBOL(game_fx_draw_fade, "game.fxDrawFade") \
    ZVK_PB_SYMBOL(game_main_cpueffects, "game.mainCPUeffects") \
    ZVK_PB_SYMBOL(game_rain_fast_draw, "game.rainFastDraw") \
    ZVK_PB_SYMBOL(game_cpu_line, "game.cpuLine") \
    ZVK_PB_SYMBOL(game_rcp_fast3d, "game.rcpFast3d") \
    ZVK_PB_SYMBOL(game_fx_fade_on, "game.fxFadeOn") \
    ZVK_PB_SYMBOL(render_auxiliary_shadows, "render.auxiliary.shadows") \
    ZVK_PB_SYMBOL(render_auxiliary_refraction, "render.auxiliary.refraction") \
    ZVK_PB_SYMBOL(render_auxiliary_blur, "render.auxiliary.blur") \
    ZVK_PB_LAYOUT(layout_actor_control, "layout.actor.control") \
    ZVK_PB_LAYOUT(layout_actor_type, "layout.actor.type") \
    ZVK_PB_LAYOUT(layout_actor_properties, "layout.actor.properties") \
    ZVK_PB_LAYOUT(layout_actor_object_data, "layout.actor.objectData") \
    ZVK_PB_LAYOUT(layout_actor_animation, "layout.actor.animation") \
    ZVK_PB_LAYOUT(layout_actor_animation_frame, "layout.actor.animationFrame") \
    ZVK_PB_LAYOUT(layout_actor_header, "layout.actor.header") \
    ZVK_PB_LAYOUT(layout_actor_models, "layout.actor.models") \
    ZVK_PB_LAYOUT(layout_actor_variant, "layout.actor.variant") \
    ZVK_PB_LAYOUT(layout_actor_flags, "layout.actor.flags") \
    ZVK_PB_LAYOUT(layout_actor_scale, "layout.actor.scale") \
    ZVK_PB_LAYOUT(layout_actor_x, "layout.actor.x") \
    ZVK_PB_LAYOUT(layout_actor_y, "layout.actor.y") \
    ZVK_PB_LAYOUT(layout_actor_z, "layout.actor.z") \
    ZVK_PB_LAYOUT(layout_actor_physics, "layout.actor.physics") \
    ZVK_PB_LAYOUT(layout_actor_deleted, "layout.actor.deleted") \
    ZVK_PB_LAYOUT(layout_actor_custom_bank, "layout.actor.customBank") \
    ZVK_PB_LAYOUT(layout_actor_alpha, "layout.actor.alpha") \
    ZVK_PB_LAYOUT(layout_object_header_render_kind, "layout.objectHeader.renderKind") \
    ZVK_PB_LAYOUT(layout_object_header_model_count, "layout.objectHeader.modelCount") \
    ZVK_PB_LAYOUT(layout_object_header_lod_threshold, "layout.objectHeader.lodThreshold") \
    ZVK_PB_LAYOUT(layout_model_skinned, "layout.model.skinned") \
    ZVK_PB_LAYOUT(layout_actor_state, "layout.actor.state") \
    ZVK_PB_LAYOUT(layout_object_header_assets, "layout.objectHeader.assets") \
    ZVK_PB_LAYOUT(layout_model_vertex_count, "layout.model.vertexCount") \
    ZVK_PB_LAYOUT(layout_model_bone_count, "layout.model.boneCount") \
    ZVK_PB_LAYOUT(layout_model_batch_count, "layout.model.batchCount") \
    ZVK_PB_LAYOUT(layout_model_faces, "layout.model.faces") \
    ZVK_PB_LAYOUT(layout_model_batches, "layout.model.batches") \
    ZVK_PB_LAYOUT(layout_model_collision, "layout.model.collision") \
    ZVK_PB_LAYOUT(layout_instance_model, "layout.instance.model") \
    ZVK_PB_LAYOUT(layout_instance_vertices, "layout.instance.vertices") \
    ZVK_PB_LAYOUT(layout_instance_collision, "layout.instance.collision") \
    ZVK_PB_LAYOUT(layout_instance_palette0, "layout.instance.palette0") \
    ZVK_PB_LAYOUT(layout_instance_palette1, "layout.instance.palette1") \
    ZVK_PB_LAYOUT(layout_door_indicator_linked_door, "layout.doorIndicator.linkedDoor") \
    ZVK_PB_LAYOUT(layout_door_indicator_state, "layout.doorIndicator.state") \
    ZVK_PB_LAYOUT(layout_door_indicator_condition, "layout.doorIndicator.condition") \
    ZVK_PB_LAYOUT(layout_object_header_collision_variant, "layout.objectHeader.collisionVariant") \
    ZVK_PB_LAYOUT(layout_actor_view_visibility, "layout.actor.viewVisibility") \
    ZVK_PB_LAYOUT(layout_region_control_active, "layout.regionControl.active") \
    ZVK_PB_LAYOUT(layout_limb_control_vertices, "layout.limbControl.vertices") \
    ZVK_PB_LAYOUT(layout_limb_control_opaque_commands, "layout.limbControl.opaqueCommands") \
    ZVK_PB_LAYOUT(layout_limb_control_transparent_commands, "layout.limbControl.transparentCommands") \
    ZVK_PB_LAYOUT(layout_shockwave_control_texture, "layout.shockwaveControl.texture") \
    ZVK_PB_LAYOUT(layout_shockwave_control_bank, "layout.shockwaveControl.bank") \
    ZVK_PB_LAYOUT(layout_beam_control_active, "layout.beamControl.active") \
    ZVK_PB_LAYOUT(layout_beam_control_bank, "layout.beamControl.bank") \
    ZVK_PB_LAYOUT(layout_beam_control_flags, "layout.beamControl.flags") \
    ZVK_PB_LAYOUT(layout_glass_actor_health, "layout.glassActor.health") \
    ZVK_PB_LAYOUT(layout_glass_control_texture, "layout.glassControl.texture") \
    ZVK_PB_LAYOUT(layout_glass_control_vertices, "layout.glassControl.vertices") \
    ZVK_PB_LAYOUT(layout_glass_control_commands0, "layout.glassControl.commands0") \
    ZVK_PB_LAYOUT(layout_glass_control_commands1, "layout.glassControl.commands1") \
    ZVK_PB_LAYOUT(layout_shadow_control_flags, "layout.shadowControl.flags") \
    ZVK_PB_LAYOUT(layout_shadow_control_scale, "layout.shadowControl.scale") \
    ZVK_PB_DATA(globals_frontend_mode, "globals.frontendMode") \
    ZVK_PB_DATA(renderer_keyboard_key_actor, "renderer.keyboardKeyActor")


// Plain values with defaults, so a default-constructed record equals one in which nothing
// resolved: addresses and offsets 0, guards empty, revision empty. Adding a field takes one new
// row in the list above, which creates the member here and its lookup in
// resolve_presentation_bindings together. The members follow the order of the rows, so moving a
// row also changes the record's memory layout and the order for positional initialization. Adding
// a new kind of row takes more: its macro must be defined and undefined both here and around the
// expansion in the resolver.
struct PresentationBindings {
    // A string_view owns no characters, so the text it refers to must outlive this record and its
    // copies. It stays empty when the linked data has no descriptor. Comparing two records
    // compares the text here, not the pointers.
    std::string_view revision_id;          // the linked descriptor's revision
    // Has no row in the field list, so resolve_presentation_bindings does not set it: a freshly
    // resolved record holds 60 whatever the linked revision is. Code that wants another rate has
    // to assign it to its own copy, since the shared record is handed out as const.
    std::uint32_t presentation_vi_rate = 60;
// In this expansion the binding name is dropped and only the member name is used. For example, the
// row for globals.currentLevel becomes the declaration of globals_current_level with the value 0.
// The semicolon belongs to the macro, because the rows in the list have none.
#define ZVK_PB_DATA(member, name) std::uint32_t member = 0;
// Shares its type with a data address but is filled by another lookup: the segment's VRAM base
// plus the row's offset, with no check here that the offset lies in the segment's text.
// routine_address can therefore answer differently for the same name.
#define ZVK_PB_SYMBOL(member, name) std::uint32_t member = 0;
// Keeps just the address of an instruction row. The row's expected word is dropped, so a field
// that must also be checked against guest memory belongs in the list as a guard.
#define ZVK_PB_INSTRUCTION(member, name) std::uint32_t member = 0;
// Needs no initializer of its own, since InstructionGuard sets both of its fields to 0. This is
// the one kind whose member is not a plain 32-bit integer, so code that expands the list with a
// generic action has to treat it apart.
#define ZVK_PB_GUARD(member, name) InstructionGuard member;
// An offset to add to a record's address, not an address itself. It is held in 32 bits but does
// not exceed 0xFFFF, because it comes from the low half of an instruction word. Zero is ambiguous
// here: it is the result for a missing row and also a valid offset for the first field of a
// record, so a caller cannot detect a missing layout row from this value alone.
#define ZVK_PB_LAYOUT(member, name) std::uint32_t member = 0;
    // The five macros must be defined before this point and are undefined right after it. That
    // lets the resolver, which includes this header, give the same names another meaning without a
    // redefinition error. The list macro itself stays defined for that purpose. Because the
    // expansion happens in one place, a member name used twice in the list fails to compile here,
    // while a misspelled binding name compiles and resolves to 0.
    ZVK_PRESENTATION_BINDING_FIELDS
#undef ZVK_PB_DATA
#undef ZVK_PB_SYMBOL
#undef ZVK_PB_INSTRUCTION
#undef ZVK_PB_GUARD
#undef ZVK_PB_LAYOUT
    friend bool operator==(const PresentationBindings&, const PresentationBindings&) = default;
};

/// Resolves every field by its binding name: a data row's guest address, a symbol's or an
/// instruction's address (segment VRAM base plus offset, for overlays their link address), a
/// guard's address with its expected word, and a layout row's 16-bit displacement. Missing rows,
/// and rows that do not resolve, give 0.
PresentationBindings resolve_presentation_bindings(const console::LinkedGameData& data);

/// Where a routine the bindings name is entered: a resident routine's entry address, an overlay
/// routine's link address inside its overlay's text; 0 when the bindings do not name it.
std::uint32_t routine_address(const console::GameDescriptor& descriptor, const console::GameBindings& bindings,
                              std::string_view name);

/// The linked revision's bindings, resolved on first use.
const PresentationBindings& linked_presentation_bindings();

}  // namespace zvk::game
