// The built-in dictionary of hero nicknames: 234 words separated by single blanks.
#pragma once

#include <string_view>

namespace qx::util::detail {

inline constexpr std::string_view kNameDictionary =
    "Ironhawk Ironfang Ironblade Ironwing Ironfist Iron-Arrow Ironshield Ironspark "
    "Ironwolf Ironbolt Ironstrike Ironflare Ironguard Stormhawk Stormfang Stormblade "
    "Stormwing Stormfist Stormarrow Stormshield Stormspark Stormwolf Stormbolt Stormstrike "
    "Stormflare Stormguard Nighthawk Nightfang Nightblade Nightwing Nightfist Nightarrow "
    "Nightshield Nightspark Nightwolf Nightbolt Nightstrike Nightflare Nightguard "
    "Silverhawk Dr.Frost Silverblade Silverwing Silverfist Silverarrow Silvershield "
    "Silverspark Silverwolf Silverbolt Silverstrike Silverflare Silverguard Crimsonhawk "
    "Crimsonfang Crimsonblade Crimsonwing Crimsonfist Crimsonarrow Crimsonshield "
    "Crimsonspark Crimsonwolf Crimsonbolt Crimsonstrike Crimsonflare Crimsonguard "
    "Shadowhawk Shadowfang Shadowblade Shadowwing Shadowfist Shadowarrow Shadowshield "
    "Shadowspark Shadowwolf Shadowbolt Shadowstrike Shadowflare Mr.Quantum Thunderhawk "
    "Thunderfang Thunderblade Thunderwing Thunderfist Thunderarrow Thundershield "
    "Thunderspark Thunderwolf Thunderbolt Thunderstrike Thunderflare Thunderguard "
    "Frosthawk Frostfang Frostblade Frostwing Frostfist Frostarrow Frostshield Frostspark "
    "Frostwolf Star-Rider.X Froststrike Frostflare Frostguard Blazehawk Blazefang "
    "Blazeblade Blazewing Blazefist Blazearrow Blazeshield Blazespark Blazewolf Blazebolt "
    "Blazestrike Blazeflare Blazeguard Starhawk Starfang Starblade Starwing Starfist "
    "Stararrow Starshield Starspark Starwolf Starbolt Starstrike Starflare Starguard "
    "Steelhawk Steelfang Steelblade Steelwing Steelfist Steelarrow Steelshield Steelspark "
    "Steelwolf Steelbolt Steelstrike Steelflare Steelguard Ghosthawk Ghostfang Ghostblade "
    "Ghostwing Ghostfist Ghostarrow Ghostshield Ghostspark Ghostwolf Ghostbolt Ghoststrike "
    "Ghostflare Ghostguard Solarhawk Solarfang Solarblade Solarwing Solarfist Solararrow "
    "Solarshield Solarspark Solarwolf Solarbolt Solarstrike Solarflare Solarguard "
    "Lunarhawk Lunarfang Lunarblade Lunarwing Lunarfist Lunararrow Lunarshield Lunarspark "
    "Lunarwolf Lunarbolt Lunarstrike Lunarflare Lunarguard Rapidhawk Rapidfang Rapidblade "
    "Rapidwing Rapidfist Rapidarrow Rapidshield Rapidspark Rapidwolf Rapidbolt Rapidstrike "
    "Rapidflare Rapidguard Quantumhawk Quantumfang Quantumblade Quantumwing Quantumfist "
    "Quantumarrow Quantumshield Quantumspark Quantumwolf Quantumbolt Quantumstrike "
    "Quantumflare Quantumguard Mightyhawk Mightyfang Mightyblade Mightywing Mightyfist "
    "Mightyarrow Mightyshield Mightyspark Mightywolf Mightybolt Mightystrike Mightyflare "
    "Mightyguard Wildhawk Wildfang Wildblade Wildwing Wildfist Wildarrow Wildshield "
    "Wildspark Wildwolf Wildbolt Wildstrike Wildflare Wildguard";

}  // namespace qx::util::detail
