/*
 * Stores fetched rows in anonymously mapped chunks, carving each row from the last chunk and
 * keeping one pointer per row. Chunks start at 16 KiB and double up to chunkBytes_, rounded to
 * whole pages, or fit a larger row exactly; trimLast returns a last chunk's unused pages, which
 * take relies on before splicing.
 */
#include "store/PackedRows.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace nirt::store {

namespace {
constexpr size_t kFirstChunk = 16 * 1024;
} // namespace

unsigned char* PackedRows::append(size_t bytes)
{
    if (chunks_.empty() || used_ + bytes > chunks_.back().size) {
        chunks_.reserve(chunks_.size() + 1); // nothing can fail between mapping and keeping
        static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Small results take a small chunk; each next chunk doubles up to the full size.
        const size_t want = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().size * 2, chunkBytes_);
        const size_t size = (std::max(want, bytes) + page - 1) / page * page;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        chunks_.push_back({static_cast<unsigned char*>(p), size});
        used_ = 0;
    }
    unsigned char* p = chunks_.back().data + used_;
    used_ += bytes;
    rows_.push_back(p);
    return p;
}

void PackedRows::trimLast() noexcept
{
    if (chunks_.empty())
        return;
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Chunk& c = chunks_.back();
    // Rounds the used bytes up to a page: with 4096-byte pages, 5000 used keeps 8192 and unmaps
    // the rest.
    const size_t keep = (used_ + page - 1) / page * page;
    if (keep == 0) {
        munmap(c.data, c.size);
        chunks_.pop_back();
    } else if (keep < c.size) {
        munmap(c.data + keep, c.size - keep);
        c.size = keep;
    }
    used_ = chunks_.empty() ? 0 : chunks_.back().size; // full: the next row opens a chunk of its own
}

void PackedRows::take(PackedRows& other)
{
    if (other.rows_.empty() && other.chunks_.empty())
        return;
    chunks_.reserve(chunks_.size() + other.chunks_.size());
    // Trimming both marks each last chunk full, so appends after the splice open a fresh chunk
    // instead of writing into one now in the middle of the list.
    trimLast();
    other.trimLast();
    chunks_.insert(chunks_.end(), other.chunks_.begin(), other.chunks_.end());
    rows_.insert(rows_.end(), other.rows_.begin(), other.rows_.end());
    used_ = other.used_;
    other.chunks_.clear();
    other.rows_.clear();
    other.used_ = 0;
}

void PackedRows::clear() noexcept
{
    for (const Chunk& c : chunks_)
        munmap(c.data, c.size);
    chunks_.clear();
    chunks_.shrink_to_fit();
    rows_.clear();
    rows_.shrink_to_fit();
    used_ = 0;
}

size_t PackedRows::bytesHeld() const
{
    // Counts the row pointer table plus each chunk's whole mapped size, not only the bytes rows
    // use.
    size_t n = rows_.size() * sizeof(const unsigned char*);
    for (const Chunk& c : chunks_)
        n += c.size;
    return n;
}

} // namespace nirt::store
