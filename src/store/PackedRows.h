#pragma once
#include <cstddef>
#include <deque>
#include <vector>

namespace nirt::store {

// Fetched rows, each packed to the bytes its values take, in chunks that are never moved:
// a row handed out stays where it is while more rows arrive. The chunks are mapped pages of
// their own, so closing a large list gives its memory back to the system at once.
class PackedRows {
public:
    explicit PackedRows(size_t chunkBytes = 1024 * 1024) : chunkBytes_(chunkBytes) {}
    ~PackedRows() { clear(); }
    PackedRows(const PackedRows&) = delete;
    PackedRows& operator=(const PackedRows&) = delete;

    // Room for one more row of this size; the row counts from now on.
    unsigned char* append(size_t bytes);
    void clear() noexcept;
    // Adds the rows of another set after these, with the memory they live in; `other` is left
    // empty. Neither's unused tail is kept: rows fetched on one thread arrive here in slices.
    void take(PackedRows& other);

    size_t size() const { return rows_.size(); }
    const unsigned char* row(size_t r) const { return rows_[r]; }
    // Memory held: the chunks and the row index.
    size_t bytesHeld() const;

private:
    void trimLast() noexcept;
    struct Chunk {
        unsigned char* data;
        size_t size;
    };
    size_t chunkBytes_;
    std::vector<Chunk> chunks_;
    size_t used_ = 0; // bytes taken in the last chunk
    std::deque<const unsigned char*> rows_;
};

} // namespace nirt::store
