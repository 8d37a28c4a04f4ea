// A process-wide cached answer of a capability predicate.
#ifndef KEST_CONF_INTERNAL_H
#define KEST_CONF_INTERNAL_H

namespace kest::conf {

struct Cached {
    int done = 0;
    int answer = 0;
    template <typename F>
    int get(F compute)
    {
        if (!done) {
            answer = compute();
            done = 1;
        }
        return answer;
    }
};

// Marker files in /tmp make the first answer stick for every later process.  When the marker of
// a fresh answer cannot be created, *untouched names it (for the caller to log).
int marker_answer(const char *yes_marker, const char *no_marker, const char *settings, const char *key,
                  const char **untouched);

}  // namespace kest::conf

#endif
