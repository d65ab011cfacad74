#pragma once
// The command handlers that GBI::setupF3D and GBI::setupRDP put into a record, and the extended
// command set a display list turns on with the marker protocol. The game's hooks call several of
// them from their own handlers, so they are visible here.

#include <array>
#include <cstddef>
#include <cstdint>

#include "render/core/gbi.h"

namespace Kiln {

/// w0 bits 0 to 23 of the F3D no-op that carries a marker: the bytes "R", "T", "d".
inline constexpr std::uint32_t markerSignature = 0x525464;
inline constexpr std::size_t extendedCommandCount = 52;

// F3D numbering.
void f3dNoop(State& state, DisplayListCursor& cursor);
void f3dMatrix(State& state, DisplayListCursor& cursor);
void f3dMoveMem(State& state, DisplayListCursor& cursor);
void f3dVertex(State& state, DisplayListCursor& cursor);
void f3dDisplayList(State& state, DisplayListCursor& cursor);
void f3dRDPHalf1(State& state, DisplayListCursor& cursor);
void f3dRDPHalf2(State& state, DisplayListCursor& cursor);
void f3dTwoTriangles(State& state, DisplayListCursor& cursor);
void f3dClearGeometryMode(State& state, DisplayListCursor& cursor);
void f3dSetGeometryMode(State& state, DisplayListCursor& cursor);
void f3dEndDisplayList(State& state, DisplayListCursor& cursor);
void f3dSetOtherModeL(State& state, DisplayListCursor& cursor);
void f3dSetOtherModeH(State& state, DisplayListCursor& cursor);
void f3dTexture(State& state, DisplayListCursor& cursor);
void f3dMoveWord(State& state, DisplayListCursor& cursor);
void f3dPopMatrix(State& state, DisplayListCursor& cursor);
void f3dTriangle(State& state, DisplayListCursor& cursor);
void f3dSetTextureImage(State& state, DisplayListCursor& cursor);
void f3dSetDepthImage(State& state, DisplayListCursor& cursor);
void f3dSetColorImage(State& state, DisplayListCursor& cursor);
/// The F3D record's reset callback: the per-list look-at directions and fog.
void f3dReset(State& state);

// RDP commands, in both numberings unless the name says raw.
void rdpTexRect(State& state, DisplayListCursor& cursor);
void rdpTexRectFlip(State& state, DisplayListCursor& cursor);
void rdpTexRectRaw(State& state, DisplayListCursor& cursor);
void rdpTexRectFlipRaw(State& state, DisplayListCursor& cursor);
void rdpFullSync(State& state, DisplayListCursor& cursor);
void rdpSetKeyGB(State& state, DisplayListCursor& cursor);
void rdpSetKeyR(State& state, DisplayListCursor& cursor);
void rdpSetConvert(State& state, DisplayListCursor& cursor);
void rdpSetScissor(State& state, DisplayListCursor& cursor);
void rdpSetPrimDepth(State& state, DisplayListCursor& cursor);
void rdpSetOtherMode(State& state, DisplayListCursor& cursor);
void rdpLoadTLUT(State& state, DisplayListCursor& cursor);
void rdpSetTileSize(State& state, DisplayListCursor& cursor);
void rdpLoadBlock(State& state, DisplayListCursor& cursor);
void rdpLoadTile(State& state, DisplayListCursor& cursor);
void rdpSetTile(State& state, DisplayListCursor& cursor);
void rdpFillRect(State& state, DisplayListCursor& cursor);
void rdpSetFillColor(State& state, DisplayListCursor& cursor);
void rdpSetFogColor(State& state, DisplayListCursor& cursor);
void rdpSetBlendColor(State& state, DisplayListCursor& cursor);
void rdpSetPrimColor(State& state, DisplayListCursor& cursor);
void rdpSetEnvColor(State& state, DisplayListCursor& cursor);
void rdpSetCombine(State& state, DisplayListCursor& cursor);
void rdpSetTextureImage(State& state, DisplayListCursor& cursor);
void rdpSetDepthImage(State& state, DisplayListCursor& cursor);
void rdpSetColorImage(State& state, DisplayListCursor& cursor);
/// One raw triangle command (0x08 to 0x0F): its coefficients turned back into three vertices.
void rdpTriangle(State& state, DisplayListCursor& cursor);

/// Process-wide; filled again, with the same handlers, by every GBIManager.
extern std::array<GBIHandler, extendedCommandCount> extendedCommandTable;
void fillDisplayListHandlerTable();
/// Index w0[0-23]; indices from 52 on are skipped.
void dispatchExtendedCommand(State& state, DisplayListCursor& cursor);

/// The `count` 8-byte commands after the cursor into `out`. False when they do not all lie inside
/// the RDRAM image: the cursor is then moved past the image, which ends the list or stream.
bool readFollowingCommands(State& state, DisplayListCursor& cursor, std::size_t count, GBIParams* out);

}  // namespace Kiln
