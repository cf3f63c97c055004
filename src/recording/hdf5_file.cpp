// The HDF5 format: one extendible, chunked dataset per stream, the facts as root attributes.

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "file_format.h"

namespace orbentix::recording {

namespace {

// HDF5 prints its error stack on stderr unless told otherwise, per thread.
void QuietErrors() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

// The cause from the innermost entry of the thread's HDF5 error stack (the outer ones only
// name the calls that passed it up): the system's text when the file driver gives one
// ("..., errno = 28, error message = 'No space left on device', ..."), else HDF5's own.
std::string StackText() {
    std::string text;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD,
             [](unsigned depth, const H5E_error2_t* entry, void* out) -> herr_t {
                 if (depth == 0 && entry->desc != nullptr) *static_cast<std::string*>(out) = entry->desc;
                 return 0;
             },
             &text);
    H5Eclear2(H5E_DEFAULT);
    const std::string marker = "error message = '";
    const auto start = text.find(marker);
    if (start == std::string::npos) return text;
    const auto end = text.find('\'', start + marker.size());
    return text.substr(start + marker.size(), end == std::string::npos ? std::string::npos : end - start - marker.size());
}

// What failed ("cannot write", "volts") and why; the text is made only when it is thrown.
[[noreturn]] void Throw(std::string_view what, std::string_view object = {}) {
    std::string text(what);
    if (!object.empty()) text.append(" ").append(object);
    const std::string cause = StackText();
    if (!cause.empty()) text += ": " + cause;
    throw std::runtime_error(text);
}

template <typename T>
T Check(T result, std::string_view what, std::string_view object = {}) {
    if (result < 0) Throw(what, object);
    return result;
}

// An HDF5 identifier closed with its kind's close function.
class THandle {
public:
    using TClose = herr_t (*)(hid_t);
    THandle() = default;
    THandle(hid_t id, TClose close, std::string_view what, std::string_view object = {})
        : id_(Check(id, what, object)), close_(close) {}
    THandle(THandle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = H5I_INVALID_HID; }
    THandle& operator=(THandle&& other) noexcept {
        std::swap(id_, other.id_);
        std::swap(close_, other.close_);
        return *this;
    }
    ~THandle() { Close(); }
    hid_t Id() const { return id_; }
    // The close's own failure: for the file, the last data going out to disk.
    herr_t Close() {
        const herr_t result = id_ >= 0 ? close_(id_) : 0;
        id_ = H5I_INVALID_HID;
        return result;
    }

private:
    hid_t id_ = H5I_INVALID_HID;
    TClose close_ = nullptr;
};

THandle SimpleSpace(int rank, const hsize_t* dims, const hsize_t* maxDims = nullptr) {
    return {H5Screate_simple(rank, dims, maxDims), H5Sclose, "dataspace"};
}

// A dataset that grows by rows: [rows] or [rows x columns].
class TGrowingDataset {
public:
    TGrowingDataset(hid_t parent, const char* name, hid_t fileType, hid_t memoryType, hsize_t columns,
                    hsize_t chunkRows)
        : name_(name), memoryType_(memoryType), columns_(columns), rank_(columns > 0 ? 2 : 1) {
        const hsize_t dims[2] = {0, columns};
        const hsize_t maxDims[2] = {H5S_UNLIMITED, columns};
        const hsize_t chunk[2] = {chunkRows, columns};
        const THandle space = SimpleSpace(rank_, dims, maxDims);
        const THandle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "dataset properties");
        Check(H5Pset_chunk(properties.Id(), rank_, chunk), "chunks of", name_);
        // Every row is written once: filling new chunks first would write them twice.
        Check(H5Pset_fill_time(properties.Id(), H5D_FILL_TIME_NEVER), "chunks of", name_);
        // No chunk cache: rows go from the writer's buffer straight to their place in the file
        // instead of being copied into a cached chunk first.
        const THandle access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose, "dataset access");
        Check(H5Pset_chunk_cache(access.Id(), 0, 0, 1.0), "chunk cache of", name_);
        dataset_ = {H5Dcreate2(parent, name, fileType, space.Id(), H5P_DEFAULT, properties.Id(), access.Id()),
                    H5Dclose, "cannot create dataset", name_};
    }

    void Append(const void* data, hsize_t rows) {
        if (rows == 0) return;
        const hsize_t extent[2] = {rows_ + rows, columns_};
        Check(H5Dset_extent(dataset_.Id(), extent), "cannot extend", name_);
        const THandle fileSpace(H5Dget_space(dataset_.Id()), H5Sclose, "dataspace of", name_);
        const hsize_t start[2] = {rows_, 0};
        const hsize_t count[2] = {rows, columns_};
        Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, count, nullptr), "selection");
        const THandle memorySpace = SimpleSpace(rank_, count);
        Check(H5Dwrite(dataset_.Id(), memoryType_, memorySpace.Id(), fileSpace.Id(), H5P_DEFAULT, data),
              "cannot write", name_);
        rows_ += rows;
    }

private:
    std::string name_;
    THandle dataset_;
    hid_t memoryType_;
    hsize_t columns_;
    int rank_;
    hsize_t rows_ = 0;
};

THandle Group(hid_t parent, const char* name) {
    return {H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose,
            "cannot create group", name};
}

// `data` null: an empty array, nothing to write.
void WriteAttribute(hid_t object, const std::string& name, hid_t fileType, hid_t memoryType, hid_t space,
                    const void* data) {
    // An end fact replaces the provisional one written at the start.
    if (H5Aexists(object, name.c_str()) > 0) Check(H5Adelete(object, name.c_str()), "cannot replace attribute", name);
    const THandle attribute(H5Acreate2(object, name.c_str(), fileType, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                            "cannot create attribute", name);
    if (data != nullptr) Check(H5Awrite(attribute.Id(), memoryType, data), "cannot write attribute", name);
}

template <typename T>
void WriteArrayAttribute(hid_t object, const std::string& name, hid_t fileType, hid_t memoryType,
                         const std::vector<T>& values) {
    const hsize_t size = values.size();
    const THandle space = SimpleSpace(1, &size);
    WriteAttribute(object, name, fileType, memoryType, space.Id(), values.empty() ? nullptr : values.data());
}

// Strings as variable-length UTF-8 (h5py reads them as str), flags as the enum h5py reads as
// bool.
void WriteFact(hid_t object, const TFact& fact) {
    const THandle scalar(H5Screate(H5S_SCALAR), H5Sclose, "dataspace");
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                const THandle type(H5Tcopy(H5T_C_S1), H5Tclose, "string type");
                Check(H5Tset_size(type.Id(), H5T_VARIABLE), "string type");
                Check(H5Tset_cset(type.Id(), H5T_CSET_UTF8), "string type");
                const char* text = value.c_str();
                WriteAttribute(object, fact.Name, type.Id(), type.Id(), scalar.Id(), &text);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                WriteAttribute(object, fact.Name, H5T_STD_I64LE, H5T_NATIVE_INT64, scalar.Id(), &value);
            } else if constexpr (std::is_same_v<T, double>) {
                WriteAttribute(object, fact.Name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, scalar.Id(), &value);
            } else if constexpr (std::is_same_v<T, bool>) {
                const THandle type(H5Tenum_create(H5T_NATIVE_INT8), H5Tclose, "flag type");
                for (const int8_t member : {0, 1}) {
                    Check(H5Tenum_insert(type.Id(), member != 0 ? "TRUE" : "FALSE", &member), "flag type");
                }
                const int8_t flag = value ? 1 : 0;
                WriteAttribute(object, fact.Name, type.Id(), type.Id(), scalar.Id(), &flag);
            } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
                WriteArrayAttribute(object, fact.Name, H5T_STD_I32LE, H5T_NATIVE_INT32, value);
            } else {
                WriteArrayAttribute(object, fact.Name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, value);
            }
        },
        fact.Value);
}

class THdf5File final : public TSink {
public:
    THdf5File(const std::string& path, const TRecordingInfo& info, const TRecorderOptions& options)
        : info_(info), toVolts_(info) {
        QuietErrors();
        file_ = {H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose,
                 "cannot create", path};
        Writing([&] { Begin(options); });
        // The most a block can hold, so that the writer never allocates.
        volts32_.resize(static_cast<std::size_t>(options.BlockWords));
        words32_.resize(static_cast<std::size_t>(options.BlockWords) / 2);
    }

    // Rows follow each other as written; the end facts tell whether scans were lost between.
    void WriteAD(uint64_t, const uint16_t* words, int32_t scans) override {
        Writing([&] {
            const auto values = static_cast<std::size_t>(scans) * info_.Channels.size();
            if (info_.Is24BitCard) {
                codes_->Append(Join(words, values), static_cast<hsize_t>(scans));
            } else {
                codes_->Append(words, static_cast<hsize_t>(scans));
            }
            toVolts_.Convert(words, scans, volts32_.data());
            volts_->Append(volts32_.data(), static_cast<hsize_t>(scans));
        });
    }

    void WriteCounters(const uint16_t* words, int32_t scans) override {
        Writing([&] {
            const auto values = static_cast<std::size_t>(scans) * static_cast<std::size_t>(info_.Counters);
            counters_->Append(Join(words, values), static_cast<hsize_t>(scans));
        });
    }

    void WriteTtl(std::size_t lineIndex, const uint16_t* samples, int32_t count) override {
        Writing([&] { ttl_[lineIndex].Append(samples, static_cast<hsize_t>(count)); });
    }

    void Flush() override {
        Writing([&] { Check(H5Fflush(file_.Id(), H5F_SCOPE_LOCAL), "cannot write the file"); });
    }

    void Close(const std::vector<TFact>& endFacts) override {
        Writing([&] {
            for (const TFact& fact : endFacts) WriteFact(file_.Id(), fact);
            // Everything out before anything is closed: a failure then leaves nothing to close
            // half-way (see Writing).
            Check(H5Fflush(file_.Id(), H5F_SCOPE_LOCAL), "cannot write the file");
            volts_.reset();
            codes_.reset();
            counters_.reset();
            ttl_.clear();
            if (file_.Close() < 0) Throw("cannot close the file");
        });
    }

private:
    // The datasets and the facts known at the start.
    void Begin(const TRecorderOptions& options) {
        const auto chunk = static_cast<hsize_t>(options.ChunkScans);
        const auto channels = static_cast<hsize_t>(info_.Channels.size());
        if (channels > 0) {
            const THandle ad = Group(file_.Id(), "ad");
            volts_.emplace(ad.Id(), "volts", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, channels, chunk);
            if (info_.Is24BitCard) {
                codes_.emplace(ad.Id(), "codes", H5T_STD_U32LE, H5T_NATIVE_UINT32, channels, chunk);
            } else {
                codes_.emplace(ad.Id(), "codes", H5T_STD_U16LE, H5T_NATIVE_UINT16, channels, chunk);
            }
        }
        if (info_.Counters > 0) {
            counters_.emplace(file_.Id(), "counters", H5T_STD_U32LE, H5T_NATIVE_UINT32,
                              static_cast<hsize_t>(info_.Counters), chunk);
        }
        if (!info_.TtlLines.empty()) {
            const THandle ttl = Group(file_.Id(), "ttl");
            for (const int32_t line : info_.TtlLines) {
                const std::string name = "line_" + std::to_string(line);
                ttl_.emplace_back(ttl.Id(), name.c_str(), H5T_STD_U16LE, H5T_NATIVE_UINT16, 0, chunk);
            }
        }
        for (const TFact& fact : StartFacts(info_)) WriteFact(file_.Id(), fact);
        // The facts are on the disk before the first scan.
        Check(H5Fflush(file_.Id(), H5F_SCOPE_LOCAL), "cannot write the file");
    }

    // HDF5 (1.10) cannot close a file once writing it failed: the close fails, leaves the file
    // half open, and the library crashes on it at exit. So after a failure everything the file
    // still writes goes to /dev/null, and it closes cleanly with what had reached the disk.
    template <typename Body>
    void Writing(Body body) {
        QuietErrors();
        try {
            body();
        } catch (...) {
            void* handle = nullptr;
            if (H5Fget_vfd_handle(file_.Id(), H5P_DEFAULT, &handle) >= 0 && handle != nullptr) {
                const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
                if (null >= 0) {
                    dup2(null, *static_cast<int*>(handle));
                    close(null);
                }
            }
            H5Eclear2(H5E_DEFAULT);
            throw;
        }
    }

    const uint32_t* Join(const uint16_t* words, std::size_t values) {
        for (std::size_t i = 0; i < values; ++i) words32_[i] = JoinWords(&words[2 * i]);
        return words32_.data();
    }

    const TRecordingInfo info_;
    const TScanVolts toVolts_;
    THandle file_;
    std::optional<TGrowingDataset> volts_, codes_, counters_;
    std::vector<TGrowingDataset> ttl_;  // in the order of info_.TtlLines
    std::vector<float> volts32_;
    std::vector<uint32_t> words32_;
};

}  // namespace

std::unique_ptr<TSink> OpenHdf5File(const std::string& path, const TRecordingInfo& info,
                                    const TRecorderOptions& options) {
    return std::make_unique<THdf5File>(path, info, options);
}

}  // namespace orbentix::recording
