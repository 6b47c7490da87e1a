#pragma once

namespace kestrom::queries {

// 128 bits, where a sum or a difference of 64-bit byte counts cannot overflow (a compiler
// extension: hence the marker).
__extension__ typedef __int128 Wide;

} // namespace kestrom::queries
