// Round trips of the client state, the offer and the nested records and enums on their own.
#include <gtest/gtest.h>

#include "brenvik/net/protocol/client_state.hpp"
#include "brenvik/net/protocol/entity_command.hpp"
#include "brenvik/net/protocol/offer.hpp"
#include "brenvik/net/protocol/pose.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "roundtrip.hpp"
#include "support.hpp"

namespace brenvik::net::protocol {
namespace {

using StateTypes = ::testing::Types<ClientState, PlayerStatus, NetPose, StatusExtra, Camera>;
// Types that also occur nested are coded here as the root of a packet, so a failure points at the
// part itself.
INSTANTIATE_TYPED_TEST_SUITE_P(State, RoundTrip, StateTypes);

using OfferTypes = ::testing::Types<ModOffer, SignedOffer, ModManifest, std::vector<CachedManifestFile>, ModKind,
                                    OfferedMod, ManifestFile>;
// The vector makes a bare list the whole packet, with no record around it.
INSTANTIATE_TYPED_TEST_SUITE_P(Offer, RoundTrip, OfferTypes);

using PartTypes = ::testing::Types<Sky, Interaction, Behaviour, EntityKind, PathEnd, Material, DriveStyle, LedFrame,
                                   Extent, PlayerMapMode, PlayerMapEntry, CarRecord, WeaponGift>;
// A type added here must encode to at least one byte, since the damage test picks a byte of the
// packet to flip.
INSTANTIATE_TYPED_TEST_SUITE_P(Parts, RoundTrip, PartTypes);

}  // namespace
}  // namespace brenvik::net::protocol
