#pragma once
// Where the HD texture pack is downloaded: the forum site named in the HD texture pack dialog's
// explanation and the page its link opens (an https address, the only kind the window opens).

#include <string_view>

namespace brenvik::modmanager {

inline constexpr std::string_view kHdPackForum = "the PCSX2 forums";
inline constexpr std::string_view kHdPackPage = "https://forums.pcsx2.net/";

}  // namespace brenvik::modmanager
