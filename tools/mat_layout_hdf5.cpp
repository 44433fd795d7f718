/*
 * Checks an HDF5 file from its metadata, without reading dataset elements. Two independent entry
 * points each open the file read-only and return the problem as text, empty when none was found.
 * One walks the links from the root with a callback that leaves its finding in a search record;
 * the other compares one dataset's stored bytes or chunks with what its shape needs. Library
 * handles sit in guards, so an early return closes what was opened.
 */
#include <hdf5.h>

#include "tools/mat_layout.h"

namespace boxdescent::host {
namespace {

// Closes an HDF5 handle with its own function when it goes out of scope.
struct handle {
    // A negative id is HDF5's failure value and is left unclosed, so a failed open can be stored
    // here and tested afterwards.
    hid_t id;
    herr_t (*close)(hid_t);
    // Locals are destroyed in reverse order, so property lists and datasets close before their
    // file. A copied handle would close the same id twice.
    ~handle() {
        if (id >= 0) close(id);
    }
};

// Why an object reached by a link keeps (or may keep) its data outside the file.
struct outside_search {
    std::string problem;
};

// H5Lvisit calls this for the links it reaches: 0 goes on to the next, 1 stops the walk with
// problem set, so the first finding is the one reported.
herr_t find_data_outside(hid_t group, const char* name, const H5L_info_t* link, void* data) {
    std::string& problem = static_cast<outside_search*>(data)->problem;
    const std::string object = std::string("'") + name + "'";
    if (link->type == H5L_TYPE_EXTERNAL) {
        problem = object + " is a link to another file";
        return 1;
    }
    if (link->type != H5L_TYPE_HARD && link->type != H5L_TYPE_SOFT) {
        problem = object + " is a link of a kind this tool does not follow";
        return 1;
    }
    if (link->type == H5L_TYPE_SOFT) return 0;  // a path inside this file, whose links are all visited
    H5O_info_t info;
    if (H5Oget_info_by_name2(group, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
        problem = object + " is damaged";
        return 1;
    }
    if (info.type != H5O_TYPE_DATASET) return 0;
    const handle dataset{H5Dopen2(group, name, H5P_DEFAULT), &H5Dclose};
    // A failed dataset open becomes -1 here, so the one test below covers both failures.
    const handle create{dataset.id >= 0 ? H5Dget_create_plist(dataset.id) : -1, &H5Pclose};
    if (create.id < 0) {
        problem = object + " is damaged (its dataset cannot be opened)";
        return 1;
    }
    // Comparing with zero also refuses a negative count, which is how HDF5 reports failure.
    if (H5Pget_external_count(create.id) != 0) {
        problem = object + " keeps its data in other files (external storage)";
        return 1;
    }
    if (H5Pget_layout(create.id) == H5D_VIRTUAL) {
        problem = object + " is a virtual dataset, made of data in other datasets or files";
        return 1;
    }
    return 0;
}

}  // namespace

std::string hdf5_file_problem(const std::string& path) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const handle file{H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), &H5Fclose};
    if (file.id < 0) return "cannot be opened as an HDF5 file";
    outside_search search;
    // The callback's 1 comes back as a positive result, so a negative one means the walk itself
    // failed; a finding is read from search.
    if (H5Lvisit(file.id, H5_INDEX_NAME, H5_ITER_NATIVE, &find_data_outside, &search) < 0) {
        return "is damaged (its objects cannot be listed)";
    }
    return search.problem.empty() ? ""
                                  : "refers to data outside itself, which this tool does not read: " + search.problem;
}

std::string hdf5_variable_problem(const std::string& path, const std::string& name) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // no library noise on standard error
    const handle file{H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), &H5Fclose};
    if (file.id < 0) return "cannot be opened as an HDF5 file";
    if (H5Lexists(file.id, name.c_str(), H5P_DEFAULT) <= 0) return "";  // matio says it is missing
    H5O_info_t info;
    if (H5Oget_info_by_name2(file.id, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return "is damaged";
    if (info.type != H5O_TYPE_DATASET) return "";

    const handle dataset{H5Dopen2(file.id, name.c_str(), H5P_DEFAULT), &H5Dclose};
    if (dataset.id < 0) return "is damaged (its dataset cannot be opened)";
    const handle space{H5Dget_space(dataset.id), &H5Sclose};
    const handle type{H5Dget_type(dataset.id), &H5Tclose};
    const handle create{H5Dget_create_plist(dataset.id), &H5Pclose};
    if (space.id < 0 || type.id < 0 || create.id < 0) return "is damaged (its dataset has no shape or type)";
    // Zero points is a valid empty dataset and passes this test; a negative count is a failure.
    const hssize_t points = H5Sget_simple_extent_npoints(space.id);
    const size_t element = H5Tget_size(type.id);
    if (points < 0 || element == 0) return "is damaged (its dataset has no shape or type)";

    switch (H5Pget_layout(create.id)) {
        case H5D_COMPACT: return "";  // held in the object header itself, which HDF5 has read
        case H5D_CONTIGUOUS: {
            // Storage never allocated counts as 0 bytes: a 3 by 4 dataset of doubles needs 12 * 8
            // = 96, so it is refused.
            const hsize_t stored = H5Dget_storage_size(dataset.id);
            const hsize_t needed = static_cast<hsize_t>(points) * element;
            // Dividing back exposes a product that wrapped round and would make needed too small.
            if (element != 0 && needed / element != static_cast<hsize_t>(points)) return "is too large";
            return stored < needed ? "holds fewer data than its dimensions need" : "";
        }
        case H5D_CHUNKED: {
            const int rank = H5Sget_simple_extent_ndims(space.id);
            // The bound keeps the calls below from writing past the two 32-entry arrays.
            if (rank <= 0 || rank > 32) return "";
            hsize_t dims[32], chunk[32];
            if (H5Sget_simple_extent_dims(space.id, dims, nullptr) < 0 ||
                H5Pget_chunk(create.id, rank, chunk) != rank) {
                return "is damaged (its chunks have no shape)";
            }
            hsize_t expected = 1;
            for (int k = 0; k < rank; ++k) {
                if (chunk[k] == 0) return "is damaged (its chunks have no shape)";
                // Rounds up, since a partly used edge chunk is stored too: 10 by 7 in chunks of 4
                // by 4 needs 3 * 2 = 6. A zero dimension makes expected 0.
                expected *= (dims[k] + chunk[k] - 1) / chunk[k];
            }
            hsize_t present = 0;
            // Chunks are counted, not their bytes, because compression changes a chunk's stored
            // size.
            if (H5Dget_num_chunks(dataset.id, space.id, &present) < 0)
                return "is damaged (its chunks cannot be counted)";
            return present < expected ? "holds fewer data than its dimensions need (chunks are missing)" : "";
        }
        default: return "stores its data in a layout this tool cannot read";
    }
}

}  // namespace boxdescent::host
