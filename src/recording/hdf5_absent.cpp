// A build without an HDF5 library (none is made for Windows here): recordings go to CSV files.

#include <stdexcept>

#include "file_format.h"

namespace orbentix::recording {

std::unique_ptr<TSink> OpenHdf5File(const std::string& path, const TRecordingInfo&, const TRecorderOptions&) {
    throw std::runtime_error(path + " cannot be written: this build of the program has no HDF5 library; record into "
                                    "a CSV file (FILE.csv) instead");
}

}  // namespace orbentix::recording
