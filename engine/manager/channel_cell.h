#pragma once
// TChannelCell: the memory one channel lives in, kept after the channel is
// destroyed for as long as messages carrying its address may still arrive.
//
// Engine messages name their channel by the channel object's address. Once
// a channel is destroyed its KB4 collector may still post (data, log lines,
// finally WM_COLLECTOR_ENDED); were the memory freed, a channel created next
// could get the same address and receive another device's data. The manager
// therefore destroys the channel but keeps its cell until WM_COLLECTOR_ENDED
// for that address has arrived: until then no other channel can have it.
//
// Engine thread only.
#include "engine/channel/channel.h"

#include <memory>
#include <new>
#include <utility>

class TChannelCell {
public:
  TChannelCell() : storage_(std::make_unique_for_overwrite<TStorage>()) {}
  // Destroys a channel still in the cell.
  ~TChannelCell() { Destroy(); }
  TChannelCell(const TChannelCell &) = delete;
  TChannelCell &operator=(const TChannelCell &) = delete;

  // Constructs the channel in the cell (the cell must be empty). A throwing
  // constructor leaves the cell empty.
  template <class... TArgs> TChannel &Emplace(TArgs &&...args) {
    channel_ = ::new (static_cast<void *>(storage_->Bytes)) TChannel(std::forward<TArgs>(args)...);
    return *channel_;
  }

  // Runs the channel's destructor; the memory stays reserved.
  void Destroy() {
    if (channel_ == nullptr)
      return;
    TChannel *channel = channel_;
    channel_ = nullptr;
    channel->~TChannel();
  }

  // The living channel, or null after Destroy.
  TChannel *Channel() const { return channel_; }
  // The address messages carry for this channel, also after Destroy.
  const void *Address() const { return storage_->Bytes; }

private:
  struct TStorage {
    alignas(TChannel) unsigned char Bytes[sizeof(TChannel)];
  };

  std::unique_ptr<TStorage> storage_;
  TChannel *channel_ = nullptr;
};
