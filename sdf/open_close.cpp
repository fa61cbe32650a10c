// Tying a work area to an SDF file: opening for reading, creating for
// writing, and closing.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "driver/errors.h"
#include "sdf/line_format.h"
#include "sdf/line_io.h"
#include "sdf/record_writer.h"

using namespace host;
using namespace sdf;

namespace {

const char kDefaultExtension[] = ".SDF";
constexpr std::uint64_t kMostRecords = INT32_MAX - 1;

// Receives the full path of the file that the host opened last.
const char* pathWord = nullptr;

bool readSettingNativeCharset() {
  ValueRecord setting{};
  HostGetSetting(kSettingNativeCharset, &setting);
  return HostItemLogical(&setting) != 0;
}

// The file error preparation, the host's open and the raising of its failure.
void openFile(WorkArea* area, OpenInfo* info, UInt mode, Word subcode) {
  prepareFileError(subcode);
  area->fileHandle = HostFileOpen(info->fileName, info->extension, mode, &errorTemplate, &pathWord);
  if (area->fileHandle == -1) raiseFileError(area);
  area->fileName = HostNameFromPath(pathWord);
}

// The file's size; a failed seek counts as an empty file and sets `failed`.
std::uint64_t fileSize(WorkArea* area, bool& failed) {
  FileOffset size = HostFileSeek(area->fileHandle, 0, kSeekFromEnd);
  failed = size == -1;
#if HOST_LAYOUT_32
  if (size == -1) return 0;
  return static_cast<std::uint32_t>(size);  // the host answers an unsigned size
#else
  return size < 0 ? 0 : static_cast<std::uint64_t>(size);
#endif
}

// Allocates the record buffer and the I/O buffer, and starts the area's
// record afresh running `direction`. Answers false when any of them cannot
// be had; what was allocated stays in the area for the close to release.
bool allocateBuffers(WorkArea* area, Direction direction) {
  AreaExtension* io = extensionOf(area);
  AreaRecord* record = makeRecordOf(area);
  if (record == nullptr) return false;
  const UInt announced = record->announced;
  *record = AreaRecord{};
  record->area = area;
  record->announced = announced;
  area->recordBuffer = static_cast<unsigned char*>(HostAlloc(area->recordLength));
  if (area->recordBuffer == nullptr) return false;
  io->ioCapacity = kIoCapacity;
  io->ioBuffer = static_cast<unsigned char*>(HostAlloc(kIoCapacity));
  io->ioFill = 0;
  io->ioPos = 0;
  if (io->ioBuffer == nullptr) return false;
  record->direction = direction;
  return true;
}

// Ends an open or create that cannot go on: the area's Close releases what is held.
Int abandon(WorkArea* area, Int answer) {
  callArea<slot::kClose>(area);
  return answer;
}

}  // namespace

extern "C" {

// The record count comes from the size alone; line 1 is then read through
// the same reader as every later line.
Int HOST_CALL SdfOpen(WorkArea* area, OpenInfo* info) {
  if (info->extension[0] == '\0') std::memcpy(info->extension, kDefaultExtension, sizeof kDefaultExtension);
  openFile(area, info, kOpenForReading, code::kOpenFailed);
  area->openTag = info->openTag;
  if (callParent<slot::kOpen>(area, info) == -1) return abandon(area, -1);
  area->nativeCharset = readSettingNativeCharset() ? 1 : 0;

  bool sizeFailed = false;
  std::uint64_t records = fileSize(area, sizeFailed) / format::lineLength(area->recordLength);
  // The phantom record after the last one is numbered too: recordCount + 1
  // must still be a record number.
  if (records > kMostRecords) {
    prepareFileError(code::kOpenFailed);
    errorTemplate.words[err::kOsCode] = EFBIG;
    errorTemplate.words[err::kFileName] = reinterpret_cast<Word>(pathWord);
    raiseFileError(area);
    return abandon(area, -1);
  }
  area->recordCount = static_cast<Int>(records);

  if (!allocateBuffers(area, Direction::reading)) return abandon(area, -1);
  // A size that could not be had on a real file is raised like a failed read.
  if (sizeFailed && hasFile(area)) noteInputFailure(area, recordOf(area));
  seekInput(area, 0);
  area->recordNumber = 1;
  area->bofFlag = 1;
  area->eofFlag = 0;
  return SdfReadLine(area);
}

Int HOST_CALL SdfCreate(WorkArea* area, OpenInfo* info) {
  openFile(area, info, kCreateForWriting, code::kCreateFailed);
  Int parent = callParent<slot::kCreate>(area, info);
  if (parent != 0) return abandon(area, parent);
  area->nativeCharset = readSettingNativeCharset() ? 1 : 0;
  if (!allocateBuffers(area, Direction::writing)) return abandon(area, -1);
  blankRecord(area);
  return 0;
}

// The area's direction, kept in the driver's record of it, tells output to
// finish from input to leave alone: the I/O buffer itself cannot tell them.
Int HOST_CALL SdfClose(WorkArea* area) {
  AreaExtension* io = extensionOf(area);
  Int answer = 0;
  if (directionOf(area) == Direction::writing) {
    if (area->recordDirty != 0) answer = writeOutRecord(area);
    Int finished = finishOutput(area);
    if (answer == 0) answer = finished;
  }
  area->recordDirty = 0;
  if (area->fileHandle != 0 && area->fileHandle != -1) {
    HostFileClose(area->fileHandle);
    area->fileHandle = -1;
  }
  if (area->fieldOffsets != nullptr) {
    HostFree(area->fieldOffsets);
    area->fieldOffsets = nullptr;
  }
  if (area->recordBuffer != nullptr) {
    HostFree(area->recordBuffer);
    area->recordBuffer = nullptr;
  }
  if (io->ioBuffer != nullptr) {
    HostFree(io->ioBuffer);
    io->ioBuffer = nullptr;
  }
  dropRecordOf(area);
  callParent<slot::kClose>(area);
  return answer;
}

}  // extern "C"
