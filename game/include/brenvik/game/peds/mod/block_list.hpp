/*
 * Splits each index into a block number and a slot, so an access costs one shift, one mask and two
 * loads. Blocks are raw aligned memory: a record is constructed in its slot by emplace_back and
 * destroyed by pop_back, and just the first size_ slots hold live records. Copying, moving,
 * clearing and destruction all build on that rule, and slots past size_ must not be read.
 */
#pragma once
// A list indexed like a vector whose records never move: they live in blocks of 256 that are
// allocated one at a time as the list grows and kept when it shrinks. Growing past a block adds
// one block instead of moving every record, so a step that spawns the 2049th pedestrian costs
// what any other spawn costs, and a reference to a record stays valid until that record is
// removed.

#include <compare>
#include <cstddef>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brenvik::game {

template <class T>
class BlockList {
 public:
  // Index 300 lies in block 300 >> 8 = 1 at slot 300 & 255 = 44. The mask works because the block
  // size is a power of two.
  static constexpr std::size_t block_shift = 8;
  static constexpr std::size_t block_size = std::size_t{1} << block_shift;

  // Holds the list and an index rather than a record's address, so stepping from one block to the
  // next needs no special case and growth leaves it usable. After a removal it still names the
  // same index, which may by then be past the end.
  template <class List, class Value>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Iterator() = default;
    Iterator(List* list, std::size_t index) : list_(list), index_(index) {}
    operator Iterator<const BlockList, const T>() const { return {list_, index_}; }

    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    // A negative n wraps in the unsigned sum and still lands right: index 5 with n = -1 gives 4.
    reference operator[](difference_type n) const { return (*list_)[index_ + n]; }
    Iterator& operator++() { ++index_; return *this; }
    Iterator operator++(int) { Iterator old = *this; ++index_; return old; }
    Iterator& operator--() { --index_; return *this; }
    Iterator operator--(int) { Iterator old = *this; --index_; return old; }
    Iterator& operator+=(difference_type n) { index_ += n; return *this; }
    Iterator& operator-=(difference_type n) { index_ -= n; return *this; }
    friend Iterator operator+(Iterator a, difference_type n) { return a += n; }
    friend Iterator operator+(difference_type n, Iterator a) { return a += n; }
    friend Iterator operator-(Iterator a, difference_type n) { return a -= n; }
    // Both indices become signed before the subtraction, so 2 - 5 gives -3.
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    // Compares indices alone, so both iterators must come from the same list.
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    List* list_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = Iterator<BlockList, T>;
  using const_iterator = Iterator<const BlockList, const T>;
  using value_type = T;
  using size_type = std::size_t;

  BlockList() = default;
  BlockList(const BlockList& other) {
    reserve(other.size_);
    for (const T& t : other) push_back(t);
  }
  // Takes over the block pointers, so references to the records stay valid and now belong to this
  // list; the source is left empty without blocks.
  BlockList(BlockList&& other) noexcept
      : blocks_(std::exchange(other.blocks_, {})), size_(std::exchange(other.size_, 0)) {}
  BlockList& operator=(const BlockList& other) {
    // Without this test a self-assignment would clear the records it is about to copy.
    if (this != &other) {
      clear();
      reserve(other.size_);
      for (const T& t : other) push_back(t);
    }
    return *this;
  }
  BlockList& operator=(BlockList&& other) noexcept {
    if (this != &other) {
      release();
      blocks_ = std::exchange(other.blocks_, {});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~BlockList() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return blocks_.size() * block_size; }

  // Unchecked, unlike at(): i must be below size().
  T& operator[](std::size_t i) { return blocks_[i >> block_shift][i & (block_size - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> block_shift][i & (block_size - 1)]; }
  T& at(std::size_t i) {
    if (i >= size_) throw std::out_of_range("BlockList::at");
    return (*this)[i];
  }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("BlockList::at");
    return (*this)[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  // Needs a record: on an empty list size_ - 1 wraps round.
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // Allocates blocks until n records fit; no record moves.
  void reserve(std::size_t n) {
    while (capacity() < n) add_block();
  }
  void push_back(const T& t) { emplace_back(t); }
  void push_back(T&& t) { emplace_back(std::move(t)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity()) add_block();
    T* at = &blocks_[size_ >> block_shift][size_ & (block_size - 1)];
    ::new (static_cast<void*>(at)) T(std::forward<Args>(args)...);
    // Counted after the constructor has returned, so one that throws leaves the size as it was.
    ++size_;
    return *at;
  }
  void pop_back() {
    // Lowered first, so that size_ is the index of the last record; the list must not be empty.
    --size_;
    (*this)[size_].~T();
  }
  void clear() {
    while (size_ > 0) pop_back();
  }
  // Frees the blocks that hold no record.
  void shrink_to_fit() {
    // Rounds up to whole blocks: 256 records keep 1, 257 keep 2, none keep 0.
    const std::size_t keep = (size_ + block_size - 1) >> block_shift;
    while (blocks_.size() > keep) {
      ::operator delete(static_cast<void*>(blocks_.back()), std::align_val_t{alignof(T)});
      blocks_.pop_back();
    }
  }

 private:
  void add_block() {
    // Makes room for the pointer first, so the push_back below cannot throw and lose the new
    // block.
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(static_cast<T*>(::operator new(block_size * sizeof(T), std::align_val_t{alignof(T)})));
  }
  void release() {
    // Records must be destroyed first, since shrink_to_fit frees memory without running
    // destructors and keeps blocks still in use.
    clear();
    shrink_to_fit();
  }

  std::vector<T*> blocks_;
  std::size_t size_ = 0;
};

}  // namespace brenvik::game
