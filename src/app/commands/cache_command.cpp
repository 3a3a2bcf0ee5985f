/*
 * Carries out "quorvane cache", which lists, shows or forgets the formats learnt per track key.
 * cacheCommand describes the command with its help texts, and runCache picks the action from the
 * verb and the exact number of arguments. Listing and looking up open the settings read-only; only
 * forgetting opens them for writing and then stores the change.
 */
#include "app/commands/cache_command.hpp"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "app/commands/command_support.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/decimal_text.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kCacheHelp =
    "Usage: quorvane cache list\n"
    "       quorvane cache get KEY\n"
    "       quorvane cache forget KEY\n"
    "The formats learnt per track key (title|artist|album).\n"
    "\n"
    "Commands:\n"
    "  list        every learnt format, a track key and its format a line\n"
    "  get KEY     the format learnt for KEY\n"
    "  forget KEY  forget the format learnt for KEY\n"
    "Each takes --help.\n";

constexpr std::string_view kCacheListHelp =
    "Usage: quorvane cache list\n"
    "Lists every learnt format, one a line: the track key, a tab, and the format\n"
    "(24bit/96.0kHz).\n";

constexpr std::string_view kCacheGetHelp =
    "Usage: quorvane cache get KEY\n"
    "Shows the format learnt for the track key KEY (24bit/96.0kHz); exits with 1 when none.\n";

// The two reasons for status 1 are two separate paths in runCache: forgetFormat finding nothing,
// and storeChanges failing.
constexpr std::string_view kCacheForgetHelp =
    "Usage: quorvane cache forget KEY\n"
    "Forgets the format learnt for the track key KEY, so that it is learnt again; exits with 1\n"
    "when there is none or the change could not be stored.\n";

int runCache(Arguments arguments, const SubcommandContext& context, std::ostream& out,
             std::ostream& err) {
  // The first argument is the command's own name. A bare "quorvane cache" gives an empty verb,
  // matches no branch and ends in the usage error.
  const std::string_view verb = arguments.size() > 1 ? arguments[1] : "";
  if (verb == "list" && arguments.size() == 2) {
    const auto defaults = context.openDefaults(SettingsAccess::readOnly);
    // A library holds a handful of formats: each one's text is made once.
    std::map<std::pair<std::uint32_t, double>, std::string> texts;
    // Walks the stored formats directly, without building a cache object, and prints each line as
    // it is visited.
    AudioFormatCache::visitStoredFormats(
        *defaults, [&out, &texts](std::string_view key, const AudioFormatCache::Format& format) {
          // try_emplace inserts an empty text only for a pair not seen before. A thousand tracks
          // at the same depth and rate call formatText once and reuse that text afterwards.
          auto [text, added] = texts.try_emplace({format.bitDepth, format.sampleRate});
          if (added) {
            text->second = formatText(format.bitDepth, format.sampleRate);
          }
          out << key << '\t' << text->second << '\n';
        });
    return 0;
  }
  // The count has to match exactly, so a key with unquoted spaces arrives as several arguments and
  // gets the usage error.
  if (verb == "get" && arguments.size() == 3) {
    const AudioFormatCache cache(context.openDefaults(SettingsAccess::readOnly), context.scheduler);
    const std::string key(arguments[2]);
    const auto format = cache.getFormat(key);
    if (!format) {
      err << "quorvane cache: no format for '" << key << "'\n";
      return kFailureStatus;
    }
    out << formatText(format->bitDepth, format->sampleRate) << '\n';
    return 0;
  }
  if (verb == "forget" && arguments.size() == 3) {
    // Kept in a variable because the store is needed again after the cache has changed it.
    const auto defaults = context.openDefaults(SettingsAccess::readWrite);
    AudioFormatCache cache(defaults, context.scheduler);
    const std::string key(arguments[2]);
    if (!cache.forgetFormat(key)) {
      err << "quorvane cache: no format for '" << key << "'\n";
      return kFailureStatus;
    }
    // The cache is flushed before the settings are stored, the same order as at the end of a full
    // run; storing first could miss the removal.
    cache.flush();
    return storeChanges(*defaults, "cache", "forgetting '" + key + "'", err);
  }
  return usageError(err, "cache", "expected list, get KEY or forget KEY");
}

}  // namespace

const Subcommand& cacheCommand() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const Subcommand kCommand{
      "cache",
      kCacheHelp,
      {{"list", kCacheListHelp}, {"get", kCacheGetHelp}, {"forget", kCacheForgetHelp}},
      runCache};
  return kCommand;
}

}  // namespace quorvane
