#include "tools/mat_layout.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace boxdescent::host {
namespace {

constexpr std::uint32_t mi_matrix = 14, mi_compressed = 15;
constexpr std::size_t header_bytes = 128;
// Of a compressed variable, the bytes kept to read its header; the rest is
// only counted. Far more than a header of a variable this tool reads needs.
constexpr std::size_t kept_prefix = 1 << 16;

// Bytes per element of a MAT-file data type, 0 for one that holds no numbers.
std::uint64_t type_size(std::uint32_t type) {
    switch (type) {
        case 1:
        case 2:
        case 16: return 1;  // int8, uint8, utf8
        case 3:
        case 4:
        case 17: return 2;  // int16, uint16, utf16
        case 5:
        case 6:
        case 7:
        case 18: return 4;  // int32, uint32, single, utf32
        case 9:
        case 12:
        case 13: return 8;  // double, int64, uint64
        default: return 0;
    }
}

std::uint64_t padded(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

// Bytes in the file's byte order.
struct reader {
    const unsigned char* data;
    std::uint64_t readable;  // bytes that can be read from data
    bool swap;

    bool u32(std::uint64_t at, std::uint32_t& out) const {
        if (at > readable || readable - at < 4) return false;
        std::uint32_t v;
        std::memcpy(&v, data + at, 4);
        if (swap) v = (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
        out = v;
        return true;
    }
};

// A data element's tag: its type, its byte count, where its data starts and
// where the next element starts (small elements pack both into 8 bytes).
struct tag {
    std::uint32_t type = 0;
    std::uint64_t bytes = 0, data = 0, next = 0;
};

bool read_tag(const reader& r, std::uint64_t at, tag& t) {
    std::uint32_t first, second;
    if (!r.u32(at, first)) return false;
    if ((first >> 16) != 0) {
        t = tag{first & 0xffffu, first >> 16, at + 4, at + 8};
        return t.bytes <= 4;
    }
    if (!r.u32(at + 4, second)) return false;
    t = tag{first, second, at + 8, at + 8 + padded(second)};
    return true;
}

// The subelements of one matrix element, whose content starts at 0 of r and
// is length bytes long; present of them exist (the rest was cut off).
void read_matrix(const reader& r, std::uint64_t length, std::uint64_t present, mat_variable_layout& v) {
    auto fail = [&v](const char* why) {
        if (v.problem.empty()) v.problem = why;
    };
    tag flags, dims, name;
    std::uint32_t word = 0;
    if (!read_tag(r, 0, flags) || flags.bytes != 8 || !r.u32(flags.data, word)) {
        return fail("has a damaged header (array flags)");
    }
    v.mx_class = static_cast<int>(word & 0xffu);
    v.complex = (word & 0x0800u) != 0;
    v.logical = (word & 0x0200u) != 0;
    if (!read_tag(r, flags.next, dims) || dims.type != 5 || dims.bytes % 4 != 0 || dims.bytes < 8) {
        return fail("has a damaged header (dimensions)");
    }
    std::uint64_t numel = 1;
    bool overflow = false;
    for (std::uint64_t k = 0; k < dims.bytes / 4; ++k) {
        std::uint32_t d;
        if (!r.u32(dims.data + 4 * k, d)) return fail("has a damaged header (dimensions)");
        if (static_cast<std::int32_t>(d) < 0) return fail("has a negative dimension");
        v.dims.push_back(d);
        if (d != 0 && numel > UINT64_MAX / d) overflow = true;
        numel *= d;
    }
    if (!read_tag(r, dims.next, name) || name.type != 1 || name.data + name.bytes > r.readable) {
        return fail("has a damaged header (name)");
    }
    v.name.assign(reinterpret_cast<const char*>(r.data + name.data), name.bytes);
    if (name.next > length) return fail("has a header longer than the variable");

    // Cells, structs and sparse matrices: libmatio sizes what it allocates for
    // them by their dimensions and their tags, even when it only passes them
    // by, so both must fit in the bytes the element really has.
    const std::uint64_t rest = length > name.next ? length - name.next : 0;
    if (v.mx_class == 1 || v.mx_class == 2) {
        // Every cell, and every field of every struct element, is an element
        // of at least one 8-byte tag.
        std::uint64_t per_element = 1;
        if (v.mx_class == 2) {
            tag name_length, names;
            std::uint32_t field_name_length = 0;
            if (!read_tag(r, name.next, name_length) || name_length.bytes != 4 ||
                !r.u32(name_length.data, field_name_length) || !read_tag(r, name_length.next, names) ||
                names.data + names.bytes > length) {
                return fail("has a damaged header (field names)");
            }
            per_element = field_name_length == 0 ? 0 : names.bytes / field_name_length;
        }
        if (per_element != 0 && (overflow || numel > rest / 8 / per_element)) {
            return fail("holds fewer elements than its dimensions need");
        }
        return;
    }
    if (v.mx_class == 5) {
        if (v.dims.size() != 2) return fail("is a sparse matrix of more than two dimensions");
        tag part;
        std::uint64_t at = name.next;
        for (int k = 0; k < (v.complex ? 4 : 3); ++k) {  // row indices, column starts, real and imaginary parts
            if (!read_tag(r, at, part) || part.data + part.bytes > length) {
                return fail("holds fewer data than its dimensions need");
            }
            if (k == 1 && part.bytes / 4 != v.dims[1] + std::uint64_t{1}) {
                return fail("has column starts that do not match its dimensions");
            }
            at = part.next;
        }
        return;
    }
    const bool holds_numbers = v.mx_class == 4 || (v.mx_class >= 6 && v.mx_class <= 15);
    if (!holds_numbers) return;  // objects: never read as numbers
    if (overflow) return fail("has dimensions whose product overflows");
    std::uint64_t at = name.next;
    for (int part = 0; part < (v.complex ? 2 : 1); ++part) {
        tag data;
        if (!read_tag(r, at, data)) return fail("holds fewer data than its dimensions need");
        const std::uint64_t size = type_size(data.type);
        if (size == 0) return fail("stores its data in a type this tool cannot read");
        if (numel > UINT64_MAX / size || data.bytes != numel * size) {
            return fail(data.bytes < numel * size || numel > UINT64_MAX / size
                            ? "holds fewer data than its dimensions need"
                            : "holds more data than its dimensions need");
        }
        if (data.data + data.bytes > length) return fail("holds more data than the variable's own length");
        if (data.data + data.bytes > present) return fail("is cut short: the file ends inside its data");
        at = data.next;
    }
}

// A compressed element: inflated as a stream, keeping the first bytes for the
// header and counting the rest, so that a header cannot promise more data
// than the stream really gives. Inflating stops one byte past the size the
// inflated element declares: a stream that goes on (gigabytes of zeros behind
// a small variable) is refused after that byte, not inflated to its end.
void read_compressed(const unsigned char* bytes, std::uint64_t size, bool cut, bool swap, mat_variable_layout& v) {
    v.compressed = true;
    std::vector<unsigned char> prefix;
    prefix.reserve(kept_prefix);
    unsigned char chunk[1 << 15];
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        v.problem = "cannot be decompressed (zlib failed to start)";
        return;
    }
    std::uint64_t total = 0, fed = 0;
    std::uint64_t limit = UINT64_MAX;  // the inflated bytes wanted: the declared element and one more
    int rc = Z_OK;
    while (rc == Z_OK && total < limit) {
        if (z.avail_in == 0 && fed < size) {
            const std::uint64_t step = size - fed < (1u << 30) ? size - fed : (1u << 30);
            z.next_in = const_cast<unsigned char*>(bytes + fed);
            z.avail_in = static_cast<uInt>(step);
            fed += step;
        }
        z.next_out = chunk;
        z.avail_out = limit - total < sizeof chunk ? static_cast<uInt>(limit - total) : sizeof chunk;
        const uInt room = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = room - z.avail_out;
        total += produced;
        const std::size_t keep = prefix.size() + produced <= kept_prefix ? produced : kept_prefix - prefix.size();
        prefix.insert(prefix.end(), chunk, chunk + keep);
        tag inner;
        if (limit == UINT64_MAX && prefix.size() >= 8) {
            // Once the element's own tag is known; anything but a variable needs no more.
            limit = read_tag(reader{prefix.data(), prefix.size(), swap}, 0, inner) && inner.type == mi_matrix
                        ? 8 + inner.bytes + 1
                        : total;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == size) break;  // input exhausted before the end
        if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    inflateEnd(&z);

    const reader r{prefix.data(), prefix.size(), swap};
    tag inner;
    if (!read_tag(r, 0, inner) || inner.type != mi_matrix) {
        v.problem = cut || (rc != Z_STREAM_END && total < 8)
                        ? "is cut short or damaged (its compressed data does not inflate)"
                        : "holds a compressed element that is not a variable";
        return;
    }
    const reader content{prefix.data() + 8, prefix.size() - 8, swap};
    read_matrix(content, inner.bytes, total - 8, v);
    if (v.problem.empty() && total > 8 + inner.bytes) {
        v.problem = "is damaged: its compressed data goes on past the variable's declared length";
    }
    if (v.problem.empty() && (rc != Z_STREAM_END || cut)) {
        v.problem = "is cut short or damaged (its compressed data ends early)";
    }
}

}  // namespace

mat_file_layout read_mat_layout(const unsigned char* bytes, std::size_t size) {
    mat_file_layout file;
    if (size < header_bytes) {
        file.problem = size == 0 ? "is empty" : "is too short to be a MAT-file";
        return file;
    }
    const bool native = bytes[126] == 'I' && bytes[127] == 'M';
    const bool swapped = bytes[126] == 'M' && bytes[127] == 'I';
    if (!native && !swapped) {
        file.problem = "is not a MAT-file (version 5, 7 or 7.3)";
        return file;
    }
    const unsigned version = native ? bytes[124] | (bytes[125] << 8) : (bytes[124] << 8) | bytes[125];
    if (version == 0x0200) return file;  // version 7.3: HDF5, read by its own library
    if (version != 0x0100) {
        file.problem = "is a MAT-file of a version this tool cannot read";
        return file;
    }
    file.is_v5 = true;

    const reader r{bytes, size, swapped};
    std::uint64_t at = header_bytes;
    while (at + 8 <= size) {
        std::uint32_t type = 0, length = 0;
        r.u32(at, type);
        r.u32(at + 4, length);
        // libmatio's lookup by name gives up at the first element that is not a
        // variable, so nothing after one is read: the walk ends there too.
        if (type != mi_matrix && type != mi_compressed) {
            file.ended = "an element that is not a variable (data type " + std::to_string(type) + ") at byte " +
                         std::to_string(at) + " ends what can be read";
            break;
        }
        const std::uint64_t start = at + 8;
        const bool cut = start + length > size;
        const std::uint64_t present = cut ? size - start : length;
        mat_variable_layout v;
        if (type == mi_matrix) {
            read_matrix(reader{bytes + start, present, swapped}, length, present, v);
        } else {
            read_compressed(bytes + start, present, cut, swapped, v);
        }
        if (cut && v.problem.empty()) v.problem = "is cut short: the file ends inside it";
        file.variables.push_back(std::move(v));
        if (cut) {
            file.cut = true;
            break;
        }
        // The next element starts right after the declared length, unpadded, as
        // libmatio seeks: the bytes checked here are the bytes it reads.
        at = start + length;
    }
    if (at < size && at + 8 > size) file.cut = true;  // a partial tag at the end
    return file;
}

}  // namespace boxdescent::host
