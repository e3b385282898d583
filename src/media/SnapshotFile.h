// JPEG snapshot files of a shown frame. Three layouts:
//   E  SOI, JFIF APP0 (1.02), APP1 Exif with a GPS directory (latitude,
//      longitude, speed), the standard Huffman tables, then the frame's own
//      data after its leading SOI/APP0/COM segments;
//   S  SOI, JFIF APP0 (1.01), the standard Huffman tables, then the frame's
//      data as for E (frames without GPS fix);
//   R  the JPEG bytes as they are (a re-encoded channel without GPS fix).
// Camera frames carry no Huffman tables; the inserted standard tables make
// every snapshot a complete JPEG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FrameRecord.h"

namespace zm {

constexpr int kStdHuffmanSegmentSize = 420;
constexpr int kExifSegmentSize = 182;

// The DHT segment with the four tables of the JPEG standard.
const uint8_t* StandardHuffmanSegment();

// Where the frame's own data continue after its start-of-image marker and
// leading APP0/COM segments: 17 for the start-of-image plus a 15-byte comment
// beginning "Lavc", 20 for one plus an 18-byte APP0, otherwise found by
// walking those segments. False when the bytes are no JPEG or nothing
// would be left.
bool FrameBodyOffset(const uint8_t* data, uint32_t size, uint32_t* offset);

// The APP1 segment of layout E for these values (latitude and longitude in
// degrees, speed in km/h).
std::vector<uint8_t> ExifGpsSegment(double latitude, double longitude, double speedKmh);

// The file name for a requested path: used as it is when it holds ".jpg"
// after its first character, else with ".jpg" appended.
std::string SnapshotFileName(const std::string& requested);

// The writers put the file in place only when it was written whole (no
// partial file is ever left) and replace nothing but a regular file.
// Layout E from `frame` (pData, fsize and the first three gps values).
// 0 written; -1 when the file cannot be created or written, or the frame
// is no JPEG.
int WriteJpegWithExif(const _frame_t& frame, const std::string& path);
// Layout S; false on any failure.
bool WriteJpegWithStdHeader(const uint8_t* frame, uint32_t size, const std::string& path);
// Layout R; false on any failure.
bool WriteRawFile(const uint8_t* data, uint32_t size, const std::string& path);
// Why the last writer call on this thread could not write its file, in the
// system's words ("No space left on device"); empty after one that did, or
// when the frame itself was refused.
std::string LastSnapshotWriteError();

}  // namespace zm
