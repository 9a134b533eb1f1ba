#include "romwright/cart/reread.h"

#include <cstdio>

#include "cartlink/cartlink.h"
#include "romwright/cart/rom_window.h"
#include "romwright/cart/save_ram.h"

namespace romwright {
namespace {

struct WindowSource {
  cartlink::DeviceLink* link;
  cartlink::BusAddress (*address)(const WindowSource&, std::size_t block);
  MapMode mode;
  cartlink::BusAddress first;  // save RAM: the window's start
};

cartlink::BusAddress romBlockAddress(const WindowSource& s, std::size_t block) {
  const auto chunk = static_cast<std::uint32_t>(block / cartlink::kChunkBlocks);
  const auto inChunk = static_cast<std::uint32_t>(block % cartlink::kChunkBlocks);
  return romWindowAddress(s.mode, chunk) + inChunk * static_cast<std::uint32_t>(cartlink::kBlockSize);
}

cartlink::BusAddress saveBlockAddress(const WindowSource& s, std::size_t block) {
  return s.first + static_cast<std::uint32_t>(block * cartlink::kBlockSize);
}

dumpcheck::BlockSource sourceOf(WindowSource& s) {
  dumpcheck::BlockSource source;
  source.context = &s;
  source.read = [](void* c, std::size_t block, std::uint8_t* out) {
    auto& w = *static_cast<WindowSource*>(c);
    cartlink::readBlock(*w.link, w.address(w, block), out);
    return !w.link->ioFailed;
  };
  source.address = [](void* c, std::size_t block) {
    auto& w = *static_cast<WindowSource*>(c);
    return w.address(w, block);
  };
  return source;
}

}  // namespace

dumpcheck::VoteOutcome verifyRomByVotes(CartSession& session, std::vector<std::uint8_t>& image,
                                        int rereads) {
  cartlink::DeviceLink& link = *session.link;
  cartlink::report(link, "Verifying...\n");
  std::vector<std::uint8_t> second(image.size());
  cartlink::setControl(link, cartlink::kControlRomSelect);
  const std::size_t chunks = image.size() / cartlink::kChunkSize;
  for (std::size_t n = 0; n < chunks && !link.ioFailed; ++n) {
    cartlink::readBlocks(link, romWindowAddress(session.mapMode, static_cast<std::uint32_t>(n)),
                         cartlink::kChunkBlocks, second.data() + n * cartlink::kChunkSize);
    if (link.ioFailed) break;
    cartlink::reportNow(link, ".");
  }
  dumpcheck::VoteOutcome outcome;
  if (!link.ioFailed) {
    WindowSource window{&link, romBlockAddress, session.mapMode, 0};
    outcome = dumpcheck::voteBlocks(image, second, rereads, sourceOf(window));
  }
  cartlink::setControl(link, cartlink::kControlRest);
  cartlink::report(link, "\n");
  if (link.ioFailed) {
    outcome.linkFailed = true;
    return outcome;
  }
  cartlink::reportText(link, dumpcheck::voteOutcomeText(outcome));
  cartlink::report(link, dumpcheck::settled(outcome) ? "GOOD\n" : "Failed!\n");
  return outcome;
}

dumpcheck::VoteOutcome voteSaveRam(CartSession& session, std::vector<std::uint8_t>& image, int rereads) {
  cartlink::DeviceLink& link = *session.link;
  const SaveRamWindow window = saveRamWindow(session.mapMode);
  std::vector<std::uint8_t> second(image.size());
  cartlink::setControl(link, window.control);
  cartlink::readBlocks(link, window.first, image.size() / cartlink::kBlockSize, second.data());
  dumpcheck::VoteOutcome outcome;
  if (!link.ioFailed) {
    WindowSource source{&link, saveBlockAddress, session.mapMode, window.first};
    outcome = dumpcheck::voteBlocks(image, second, rereads, sourceOf(source));
  }
  cartlink::setControl(link, cartlink::kControlRest);
  if (link.ioFailed) {
    outcome.linkFailed = true;
    return outcome;
  }
  cartlink::reportText(link, dumpcheck::voteOutcomeText(outcome));
  return outcome;
}

}  // namespace romwright
