/*
 * Writes device calls to a binary capture file and reads such a file back. The file is a header,
 * one record per call (kind, body length, body) and an end record that counts the calls. Each
 * recording method of CaptureWriter takes the lock, starts the shared record_ buffer with Begin,
 * appends its fields and lets Finish write them. ReadCapture walks the same layout with Fields and
 * gives each call's body to ReadBody, whose field order must match the writer's.
 */
#include "platform/device_capture.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/debug_output.h"

namespace orbentix::platform {

namespace {

// Shares the kind byte with CapturedCall::Kind, so no call kind may take this value.
constexpr uint8_t EndRecord = 0xFF;
// A record longer than this is no record: a length damaged in the file.
constexpr uint64_t MaxRecordBytes = 1u << 30;
constexpr std::size_t FileBufferBytes = 1u << 20;
// Room for a record's kind and length before its body; the length goes in once known.
constexpr std::size_t RecordHeadRoom = 1 + 5;

// The header's numbers are fixed-width little-endian.
void PutFixed(std::vector<uint8_t>& to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record's numbers: seven bits a byte, the lowest first, the top bit set on all but the last.
// The count of bytes written to `to`.
std::size_t EncodeNumber(uint64_t value, uint8_t (&to)[10]) {
    std::size_t at = 0;
    // 300 becomes AC 02: its low seven bits, 0x2C, with the top bit set, then 300 >> 7 = 2. A full
    // 64-bit value takes ten bytes, the size of the array.
    for (; value >= 0x80; value >>= 7) to[at++] = static_cast<uint8_t>(value | 0x80);
    to[at++] = static_cast<uint8_t>(value);
    return at;
}

void PutNumber(std::vector<uint8_t>& to, uint64_t value) {
    uint8_t bytes[10];
    // The arguments are evaluated before insert reads the array, so EncodeNumber has filled it by
    // then.
    to.insert(to.end(), bytes, bytes + EncodeNumber(value, bytes));
}

// Handles may be negative (a failed open): zigzag, so small ones of either sign stay short.
void PutHandle(std::vector<uint8_t>& to, DeviceHandle handle) {
    const auto value = static_cast<int64_t>(handle);
    // The shift by 63 gives all ones for a negative value and zero otherwise: 0, -1, 1, -2 become
    // 0, 1, 2, 3, one byte each.
    PutNumber(to, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

void PutBytes(std::vector<uint8_t>& to, const void* data, uint32_t size) {
    PutNumber(to, size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With size 0 the pointer is not used and may be null; the record then holds just the zero
    // length.
    if (size > 0) to.insert(to.end(), bytes, bytes + size);
}

// A call's result and the last error after it.
void PutResult(std::vector<uint8_t>& to, bool ok, uint32_t error) {
    to.push_back(ok ? 1 : 0);
    PutNumber(to, error);
}

void PutText(std::vector<uint8_t>& to, const std::string& text) {
    PutBytes(to, text.data(), static_cast<uint32_t>(text.size()));
}

// Reads the fields of a span of bytes; a field that runs past its end or does not fit its type
// reads as zero and Bad() tells.
class Fields {
public:
    Fields(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
    uint64_t Fixed(int bytes) {
        // Compares what is left before touching it, so a short field is not read in part.
        if (end_ - at_ < bytes) return Fail();
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= uint64_t{at_[i]} << (8 * i);
        at_ += bytes;
        return value;
    }
    uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }
    uint64_t Number() {
        uint64_t value = 0;
        // Ten rounds cover 64 bits; a number whose tenth byte still has the top bit set is
        // refused. AC 02 reads as 0x2C + (2 << 7) = 300.
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) return Fail();
            const uint8_t byte = *at_++;
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return Fail();
    }
    uint32_t U32() {
        const uint64_t value = Number();
        // A number too large for 32 bits fails instead of being truncated to a plausible value.
        return value <= UINT32_MAX ? static_cast<uint32_t>(value) : static_cast<uint32_t>(Fail());
    }
    DeviceHandle Handle() {
        const uint64_t value = Number();
        // Undoes PutHandle's zigzag: the lowest bit is the sign, so 1 gives 0 ^ -1 = -1 and 2
        // gives 1.
        return static_cast<DeviceHandle>(static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1));
    }
    std::vector<uint8_t> Bytes() {
        const uint64_t size = Number();
        // Checked before the vector is made, so a damaged length cannot ask for more memory than
        // the span holds.
        if (static_cast<uint64_t>(end_ - at_) < size) return Fail(), std::vector<uint8_t>{};
        std::vector<uint8_t> bytes(at_, at_ + size);
        at_ += size;
        return bytes;
    }
    std::string Text() {
        const auto bytes = Bytes();
        return {bytes.begin(), bytes.end()};
    }
    bool Bad() const { return bad_; }
    bool AtEnd() const { return at_ == end_; }
    const uint8_t* Position() const { return at_; }

private:
    uint64_t Fail() {
        // Failing is final: moving to the end makes later reads fail too, so a caller can read
        // several fields and ask Bad() once. AtEnd() is then true as well and proves nothing
        // without Bad().
        bad_ = true;
        at_ = end_;
        return 0;
    }
    const uint8_t* at_;
    const uint8_t* end_;
    bool bad_ = false;
};

// The body of a record of this kind after its time; false when the body does not hold what the
// kind needs.
bool ReadBody(CapturedCall::Kind kind, Fields& body, CapturedCall& call) {
    using Kind = CapturedCall::Kind;
    call.kind = kind;
    // The counterpart of PutResult, for the kinds that store their success.
    const auto result = [&] {
        call.ok = body.U8() != 0;
        call.error = body.U32();
    };
    switch (kind) {
        case Kind::List: {
            call.text = body.Text();
            const uint64_t count = body.Number();
            // The count comes from the file and may be damaged; the first failed text ends the
            // loop, so it cannot outrun the body.
            for (uint64_t i = 0; i < count && !body.Bad(); ++i) call.paths.push_back(body.Text());
            break;
        }
        case Kind::Open:
            call.text = body.Text();
            call.handle = body.Handle();
            // An open has no success byte in its record; the handle tells.
            call.ok = call.handle != InvalidDeviceHandle;
            call.error = body.U32();
            break;
        case Kind::Close:
            call.handle = body.Handle();
            result();
            break;
        case Kind::Control:
            call.handle = body.Handle();
            call.code = body.U32();
            call.input = body.Bytes();
            call.size = body.U32();
            call.sent = body.Bytes();
            call.output = body.Bytes();
            call.returned = body.U32();
            result();
            break;
        case Kind::Read:
            call.handle = body.Handle();
            call.size = body.U32();
            call.output = body.Bytes();
            call.returned = body.U32();
            result();
            break;
        default: return false;
    }
    // Bytes left over count as an error too: they mean that the fields were not those of this
    // kind.
    return !body.Bad() && body.AtEnd();
}

std::string At(std::size_t offset) { return "the record at byte " + std::to_string(offset); }

}  // namespace

// ---- writing -------------------------------------------------------------------------------

std::unique_ptr<CaptureWriter> CaptureWriter::Create(const std::filesystem::path& path, const CaptureHeader& header,
                                                     std::string& why) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) {
        why = std::strerror(errno);
        return nullptr;
    }
    // From here on the writer owns the file, and its destructor closes it on each way out.
    std::unique_ptr<CaptureWriter> writer(new CaptureWriter(file, path));
    std::vector<uint8_t> head(std::begin(CaptureMagic), std::end(CaptureMagic));
    PutFixed(head, header.formatVersion, 2);
    PutFixed(head, static_cast<uint8_t>(header.host), 1);
    PutFixed(head, static_cast<uint8_t>(header.devices), 1);
    PutFixed(head, header.startedUtcMicros, 8);
    PutFixed(head, header.program.size(), 2);
    head.insert(head.end(), header.program.begin(), header.program.end());
    // The header reaches the disk at once: a full disk is told now, not at the end.
    if (std::fwrite(head.data(), 1, head.size(), file) != head.size() || std::fflush(file) != 0) {
        why = std::strerror(errno);
        // Keeps the destructor from adding an end record or a second message; it still closes the
        // file.
        writer->failed_ = true;
        return nullptr;
    }
    return writer;
}

CaptureWriter::CaptureWriter(std::FILE* file, std::filesystem::path path)
    : file_(file), path_(std::move(path)), fileBuffer_(FileBufferBytes) {
    // Must come before the first write to the stream. The buffer is a member because it has to
    // outlive the stream, which the destructor closes before the members go.
    std::setvbuf(file_, fileBuffer_.data(), _IOFBF, fileBuffer_.size());
}

CaptureWriter::~CaptureWriter() {
    std::lock_guard lock(lock_);
    if (!failed_) {
        // Counts the call records alone; the end record is not among them, and ReadCapture
        // compares the number with the calls it read.
        const uint64_t records = records_;
        Begin(EndRecord);
        PutNumber(record_, records);
        Finish();
    }
    // fclose writes out what is still buffered, so a full disk may show up only here. After an
    // earlier failure the user has already been told.
    if (std::fclose(file_) != 0 && !failed_)
        UserNotice("[CAPTURE] " + path_.string() + " cannot be written: " + std::strerror(errno));
}

// The caller holds lock_ from here until Finish returns, since record_ and lastMicros_ are shared
// by all calls.
void CaptureWriter::Begin(uint8_t kind) {
    record_.assign(RecordHeadRoom, 0);
    // Kept here only until Finish knows where the record starts.
    record_[0] = kind;
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_).count());
    // Times are stored as the distance from the record before, which keeps them short: calls at
    // 100 and 250 microseconds store 100 and 150. ReadCapture adds them up again.
    PutNumber(record_, now - lastMicros_);
    lastMicros_ = now;
}

void CaptureWriter::Finish() {
    // After one failed write nothing more is written, so no record follows a possibly incomplete
    // one.
    if (failed_) return;
    // The length goes right before the body; the room it leaves over is not written.
    uint8_t length[10];
    const std::size_t lengthBytes = EncodeNumber(record_.size() - RecordHeadRoom, length);
    // For a body of 300 bytes the length takes 2 bytes, so the record starts at 6 - 2 - 1 = 3:
    // kind at 3, length at 4 and 5, body from 6. Bytes 0 to 2 are left out, and 303 bytes are
    // written in one call without moving the body.
    const std::size_t from = RecordHeadRoom - lengthBytes - 1;
    record_[from] = record_[0];
    std::copy(length, length + lengthBytes, record_.begin() + static_cast<std::ptrdiff_t>(from + 1));
    const std::size_t bytes = record_.size() - from;
    if (std::fwrite(record_.data() + from, 1, bytes, file_) != bytes) {
        // The file now lacks its end record, by which ReadCapture recognises an unfinished
        // capture.
        failed_ = true;
        UserNotice("[CAPTURE] " + path_.string() + " cannot be written: " + std::strerror(errno) +
                   "; the capture ends here");
        return;
    }
    ++records_;
}

void CaptureWriter::List(const std::string& classGuid, const std::vector<std::string>& paths) {
    std::lock_guard lock(lock_);
    Begin(static_cast<uint8_t>(CapturedCall::Kind::List));
    PutText(record_, classGuid);
    // The count goes first, so that the reader knows how many texts follow.
    PutNumber(record_, paths.size());
    for (const std::string& path : paths) PutText(record_, path);
    Finish();
}

void CaptureWriter::Open(const std::string& path, DeviceHandle handle, uint32_t error) {
    std::lock_guard lock(lock_);
    Begin(static_cast<uint8_t>(CapturedCall::Kind::Open));
    PutText(record_, path);
    // InvalidDeviceHandle is recorded like any other handle and marks the open as failed when read
    // back.
    PutHandle(record_, handle);
    PutNumber(record_, error);
    Finish();
}

void CaptureWriter::Close(DeviceHandle handle, bool ok, uint32_t error) {
    std::lock_guard lock(lock_);
    Begin(static_cast<uint8_t>(CapturedCall::Kind::Close));
    PutHandle(record_, handle);
    PutResult(record_, ok, error);
    Finish();
}

void CaptureWriter::Control(DeviceHandle handle, uint32_t code, const void* in, uint32_t inSize, uint32_t outSize,
                            const void* sent, uint32_t sentSize, const void* out, uint32_t outBytes,
                            uint32_t returned, bool ok, uint32_t error) {
    std::lock_guard lock(lock_);
    Begin(static_cast<uint8_t>(CapturedCall::Kind::Control));
    PutHandle(record_, handle);
    PutNumber(record_, code);
    PutBytes(record_, in, inSize);
    // The buffer's size is stored apart from the two byte spans, since either span may be shorter
    // than it or empty.
    PutNumber(record_, outSize);
    PutBytes(record_, sent, sentSize);
    PutBytes(record_, out, outBytes);
    PutNumber(record_, returned);
    PutResult(record_, ok, error);
    Finish();
}

void CaptureWriter::Read(DeviceHandle handle, uint32_t size, const void* data, uint32_t dataBytes, uint32_t count,
                         bool ok, uint32_t error) {
    std::lock_guard lock(lock_);
    Begin(static_cast<uint8_t>(CapturedCall::Kind::Read));
    PutHandle(record_, handle);
    PutNumber(record_, size);
    PutBytes(record_, data, dataBytes);
    // The count as the device gave it, which may differ from the number of bytes stored before it.
    PutNumber(record_, count);
    PutResult(record_, ok, error);
    Finish();
}

// ---- reading -------------------------------------------------------------------------------

std::optional<Capture> ReadCapture(const std::filesystem::path& path, std::string& why) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        why = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return std::nullopt;
    }
    // The whole file is held in memory while Fields points into it. The calls copy their bytes
    // out, so the returned Capture does not depend on it.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const uint8_t* const begin = file.data();
    const uint8_t* const end = begin + file.size();

    // Compares only as many bytes as there are, so a file cut inside its first bytes is reported
    // as cut short rather than as something else. An empty file counts as no capture.
    const std::size_t magicBytes = std::min(file.size(), sizeof CaptureMagic);
    if (file.empty() || std::memcmp(begin, CaptureMagic, magicBytes) != 0) {
        why = "it is no session capture (it does not begin as one)";
        return std::nullopt;
    }
    // `cut` is for a file that ends too early, `damaged` for one whose bytes contradict the
    // format. Both fill `why` and yield the empty result to return.
    const auto cut = [&](const std::string& where) {
        why = "it is cut short (" + where + ")";
        return std::nullopt;
    };
    const auto damaged = [&](const std::string& what) {
        why = "it is damaged (" + what + ")";
        return std::nullopt;
    };
    if (magicBytes < sizeof CaptureMagic) return cut("it ends inside its first bytes");

    Capture capture;
    Fields head(begin + sizeof CaptureMagic, end);
    CaptureHeader& header = capture.header;
    header.formatVersion = static_cast<uint16_t>(head.Fixed(2));
    // Checked before the other header fields are read, because a newer format may arrange them
    // differently.
    if (!head.Bad() && header.formatVersion > CaptureFormatVersion) {
        why = "it is of format version " + std::to_string(header.formatVersion) +
              ", newer than this program reads (up to " + std::to_string(CaptureFormatVersion) + ")";
        return std::nullopt;
    }
    header.host = static_cast<CaptureHost>(head.Fixed(1));
    header.devices = static_cast<CapturedDevices>(head.Fixed(1));
    header.startedUtcMicros = head.Fixed(8);
    const auto programBytes = static_cast<std::size_t>(head.Fixed(2));
    for (std::size_t i = 0; i < programBytes && !head.Bad(); ++i) header.program.push_back(static_cast<char>(head.Fixed(1)));
    // Must come before the version check: a header cut inside its version reads as 0 and would
    // otherwise be called damaged.
    if (head.Bad()) return cut("it ends inside its header");
    if (header.formatVersion == 0) return damaged("its format version is 0");
    // The casts above accept any byte, so the values are checked here.
    if ((header.host != CaptureHost::Linux && header.host != CaptureHost::Windows) ||
        (header.devices != CapturedDevices::SimulatedCards && header.devices != CapturedDevices::CardDriver))
        return damaged("its header names no system this program knows");

    const uint8_t* at = head.Position();
    uint64_t micros = 0;
    for (;;) {
        const auto offset = static_cast<std::size_t>(at - begin);
        // Reaching the end here means that the last record was complete but was not an end record.
        if (at == end) return cut("it has no end record: the program that made it did not end normally");
        Fields record(at, end);
        const uint8_t kind = record.U8();
        const uint64_t length = record.Number();
        // A length cut off by the file's end, or one no record has.
        if (record.Bad() && end - at <= 11) return cut(At(offset) + " ends with the file");
        if (record.Bad() || length > MaxRecordBytes)
            return damaged(At(offset) + " claims " + (record.Bad() ? "no length" : std::to_string(length) + " bytes"));
        if (static_cast<uint64_t>(end - record.Position()) < length)
            return cut(At(offset) + " needs " + std::to_string(length) + " bytes, the file ends before");
        // The body gets its own bounds, so a damaged field cannot read into the next record.
        Fields body(record.Position(), record.Position() + length);
        at = record.Position() + length;
        // Every body begins with its time distance, the end record's too. A failure here is caught
        // by the Bad() checks below.
        micros += body.Number();
        if (kind == EndRecord) {
            const uint64_t records = body.Number();
            if (body.Bad() || !body.AtEnd()) return damaged(At(offset) + ", the end, is malformed");
            // Catches records lost or added between intact ones, which the checks on single
            // records cannot see.
            if (records != capture.calls.size())
                return damaged("its end counts " + std::to_string(records) + " records, it holds " +
                               std::to_string(capture.calls.size()));
            // The end record must be the last thing in the file, so anything appended to a
            // finished capture is refused.
            if (at != end) return damaged("bytes follow its end record");
            return capture;
        }
        CapturedCall call;
        call.micros = micros;
        // An unknown kind and a malformed body both end here: one bad record rejects the whole
        // capture, and no partial result is returned.
        if (!ReadBody(static_cast<CapturedCall::Kind>(kind), body, call))
            return damaged(At(offset) + " is no call of kind " + std::to_string(kind) + " this program knows");
        capture.calls.push_back(std::move(call));
    }
}

}  // namespace orbentix::platform
