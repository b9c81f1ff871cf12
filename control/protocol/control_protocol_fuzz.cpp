// Random byte streams through frame reassembly and payload decoding: nothing
// may crash or read out of bounds, and every accepted frame must be exactly
// what a sender would have built.
#include "control/protocol/control_codes.h"
#include "control/protocol/control_crc.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_frame_reader.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace control;

namespace {

// Calls abort rather than assert, so a failed check stops the fuzzer even in builds where
// assertions are compiled out.
void Check(bool ok) {
  if (!ok)
    std::abort();
}

// The four-iterator std::equal also compares lengths, so a re-encoding of a different size never
// counts as the same.
bool Same(const std::vector<uint8_t> &a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Hands the same data to every payload decoder, whatever the message code. Where a decoder
// accepts, encoders that produce exact bytes must give the input back, and texts read through Get
// must stay within their field sizes.
void DecodePayloads(std::span<const uint8_t> data) {
  if (const auto list = DecodeIndexList(data))
    Check(Same(EncodeIndexList(*list), data));
  if (const auto count = DecodeCount(data))
    Check(Same(EncodeCount(*count), data));
  if (const auto reply = DecodeAuthorizeReply(data))
    Check(Same(EncodeAuthorizeReply(*reply), data));
  if (const auto hello = DecodeImage<TServerHello>(data))
    Check(hello->SrcDir.Get().size() <= 150 && hello->DestDir.Get().size() <= 150);
  if (const auto record = DecodeImage<TChannelRecord>(data))
    Check(record->Name.Get().size() <= 30 && record->DataFileName.Get().size() <= 80);
  if (const auto entry = DecodeImage<TChannelListEntry>(data))
    Check(Same(EncodeImage(*entry), data));
  if (const auto request = DecodeImage<TAddChannelRequest>(data))
    Check(request->Record.MAC.Get().size() <= 18);
  // The result is not checked; only the decode itself is exercised.
  DecodeImage<TChannelStatus>(data);
  if (const auto set = DecodeSetChannels(data))
    Check(Same(EncodeSetChannels(set->Record, set->Indices), data));
  if (const auto token = DecodeAuthorizeRequest(data))
    Check(token->size() == kTokenSize && std::equal(token->begin(), token->end(), data.begin()));
  Check(DecodeText(data).size() <= data.size());
}

// Rebuilds the message a sender would build from the decoded code, param and data and compares it
// with frame, the exact stream bytes the reader consumed. It checks the start byte, the message
// right after the header, and the CRC over everything before the last two bytes, low byte first.
void CheckFrame(std::span<const uint8_t> frame, const TControlMessage &m) {
  const auto message = BuildMessage(m.Code, m.Param, m.Data);
  Check(message.has_value());
  Check(frame.size() == message->size() + kFrameOverhead);
  Check(frame[0] == kFrameStart);
  Check(Same(*message, frame.subspan(kFrameHeaderSize, message->size())));
  const uint16_t crc = CalcCrc(0, frame.first(frame.size() - kFrameCrcSize));
  Check(frame[frame.size() - 2] == uint8_t(crc) && frame[frame.size() - 1] == uint8_t(crc >> 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte picks the read size, so that frames arrive split in many ways.
  const size_t step = size_t(data[0] % 64) + 1;
  // The rest of the input is the byte stream, and step ranges from 1 to 64.
  const std::span<const uint8_t> stream(data + 1, size - 1);

  TFrameReader reader;
  size_t pos = 0;     // bytes of the stream handed to the reader
  size_t frameAt = 0; // where the frame being assembled began
  while (pos < stream.size()) {
    std::span<const uint8_t> chunk = stream.subspan(pos, std::min(step, stream.size() - pos));
    while (!chunk.empty()) {
      // Whenever the reader holds nothing, the next byte starts a frame, so frameAt marks where
      // the slice handed to CheckFrame begins.
      if (reader.Held() == 0)
        frameAt = pos;
      const size_t before = chunk.size();
      std::optional<TControlMessage> message;
      // Next consumes bytes from the front of chunk and may return with bytes left, so the inner
      // loop calls it until the chunk is empty, and pos advances by what was consumed.
      const TFrameError error = reader.Next(chunk, message);
      pos += before - chunk.size();
      // The reader never buffers more than one maximum frame.
      Check(reader.Held() <= kMaxFrameSize);
      if (error != TFrameError::None) {
        // An error yields no message and leaves the reader empty.
        Check(!message && reader.Held() == 0);
        continue; // a fresh state must cope with whatever follows
      }
      if (message) {
        // A completed message must come from exactly the bytes between frameAt and pos; its data
        // then goes through every decoder.
        CheckFrame(stream.subspan(frameAt, pos - frameAt), *message);
        DecodePayloads(message->Data);
      }
    }
  }
  return 0;
}

// Seeds of well-formed frames. The frame lambda dereferences the optionals, which holds because
// every payload here fits one message; the 2000-character text fits too, since EncodeText cuts it.
extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  auto frame = [](int32_t code, int32_t param, const std::vector<uint8_t> &d) {
    return *BuildFrame(*BuildMessage(code, param, d));
  };
  const std::string challenge = "AQMAq83vEjRW";
  auto entry = ZeroImage<TChannelListEntry>();
  entry.Record.Complete = 1;
  entry.Record.Name.Set("north");
  entry.State = ssListing;
  const std::vector<std::vector<uint8_t>> frames = {
      frame(ccGetChannel, 1, {}),
      frame(ccLog, 0, EncodeText("Control Server: Client connected 127.0.0.1:4000")),
      frame(ccHello, 0, EncodeImage(MakeServerHello(2, challenge, "/in", "/out"))),
      frame(ccChannelList, 0, EncodeImage(entry)),
      frame(ccSetChannels, 0, EncodeSetChannels(entry.Record, {1, 2})),
      frame(ccActivate, 0, EncodeIndexList({0, 1, 2})),
      frame(ccAuthorize, 0, EncodeAuthorizeReply({arOtherLoggedIn, ssReadOnly})),
      frame(ccRemoveChannel, 2, EncodeCount(5)),
      frame(ccLog, 0, EncodeText(std::string(2000, 'x'))),
  };
  // First bytes 0, 3 and 63 give read sizes 1, 4 and 64 over all frames in a row.
  for (uint8_t step : {0, 3, 63}) {
    std::vector<uint8_t> all = {step};
    for (const auto &f : frames)
      all.insert(all.end(), f.begin(), f.end());
    seeds->push_back(all);
  }
  for (const auto &f : frames) {
    // First byte 1 reads each frame alone in 2-byte steps.
    std::vector<uint8_t> one = {1};
    one.insert(one.end(), f.begin(), f.end());
    seeds->push_back(one);
  }
}
