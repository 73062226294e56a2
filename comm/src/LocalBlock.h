// A data block of the local heap, held by exactly one owner: freed with LocalFree when the
// holder goes, unless it has been handed on with a posted message (Release).
//
// Thread rules: none of its own; a block belongs to whoever holds it, one thread at a time.
#pragma once

#include <platform/winapi.h>

#include <utility>

class LocalBlock {
 public:
  LocalBlock() = default;
  // Its bytes undefined, for a holder that writes every byte it hands on; empty (with the last
  // error set) when the heap has no room.
  static LocalBlock Allocate(SIZE_T bytes) { return LocalBlock(LocalAlloc(LMEM_FIXED, bytes)); }
  // Every byte zero.
  static LocalBlock AllocateZeroed(SIZE_T bytes) { return LocalBlock(LocalAlloc(LPTR, bytes)); }
  // The block a message carried in its lParam: the receiver owns it now.
  static LocalBlock Adopt(LPARAM posted) { return LocalBlock(reinterpret_cast<HLOCAL>(posted)); }
  // A block a call handed over (FormatLastError's text).
  static LocalBlock Adopt(void* block) { return LocalBlock(block); }

  ~LocalBlock() { Free(); }
  LocalBlock(LocalBlock&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  LocalBlock& operator=(LocalBlock&& other) noexcept {
    if (this != &other) {
      Free();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;

  explicit operator bool() const { return block_ != nullptr; }
  void* Get() const { return block_; }
  BYTE* Bytes() const { return static_cast<BYTE*>(block_); }
  char* Chars() const { return static_cast<char*>(block_); }
  // For the lParam of the message that will carry it; the holder still owns it until Release.
  LPARAM AsParam() const { return reinterpret_cast<LPARAM>(block_); }
  // The message carrying it was posted: the receiver frees it now.
  void Release() { block_ = nullptr; }

 private:
  explicit LocalBlock(HLOCAL block) : block_(block) {}
  void Free() {
    if (block_ != nullptr) LocalFree(std::exchange(block_, nullptr));
  }
  HLOCAL block_ = nullptr;
};
