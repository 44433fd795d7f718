// What a version 5 or 7 MAT-file says about its variables, read from its own
// bytes before any variable is loaded: class, flags, dimensions, and whether
// the data the file really holds matches those dimensions. The reader of the
// replay tool trusts a variable's header only once this has checked it, so a
// truncated file or a header that claims more than the data never turns into
// zeros or into an allocation the file cannot fill.
#ifndef BOXDESCENT_TOOLS_MAT_LAYOUT_H
#define BOXDESCENT_TOOLS_MAT_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boxdescent::host {

struct mat_variable_layout {
    std::string name;
    int mx_class = 0;  // the file's class number (6 double ... 15 uint64; 4 char; 5 sparse; 1 cell; 2 struct)
    bool complex = false;
    bool logical = false;
    bool compressed = false;
    std::vector<std::uint64_t> dims;
    std::string problem;  // empty when the header and the data agree
};

struct mat_file_layout {
    bool is_v5 = false;   // a version 5/7 file (version 7.3 files are HDF5)
    std::string problem;  // why the file as a whole cannot be read, or empty
    bool cut = false;     // the file ends inside an element: variables may be missing
    std::string ended;    // what ends the variables before the file ends, or empty
    std::vector<mat_variable_layout> variables;

    const mat_variable_layout* find(const std::string& name) const {
        for (const mat_variable_layout& v : variables) {
            if (v.name == name) return &v;
        }
        return nullptr;
    }
};

// Reads the layout of the file's bytes. A file that is not version 5/7 has
// is_v5 false and no problem: it is left to the HDF5 reader.
mat_file_layout read_mat_layout(const unsigned char* bytes, std::size_t size);

// For a version 7.3 (HDF5) file: why it cannot be read at all, or empty. A
// file whose data, or any link, leads outside the file itself (external
// storage, virtual datasets, links to other files) is refused: such data could
// come from any file, a device or a FIFO, unbounded by what the file holds.
std::string hdf5_file_problem(const std::string& path);

// For a version 7.3 (HDF5) file: why the variable's stored data cannot fill
// its dimensions, or empty when it can (or when it is not a plain dataset,
// which is judged by its class). Uncompressed data must be stored whole; of
// chunked data, every chunk must be there, so that what is allocated for the
// variable is filled by what the file holds.
std::string hdf5_variable_problem(const std::string& path, const std::string& name);

}  // namespace boxdescent::host

#endif
