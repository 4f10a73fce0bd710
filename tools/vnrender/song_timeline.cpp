// Song length by walking its tracks with the driver's own event reader; see
// song_timeline.h.
#include "song_timeline.h"

#include "tools/common/song_reading.h"

namespace vnrender {

double SongSeconds(const SongRecord& song) {
    const vntools::SongReading reading = vntools::ReadSong(song);
    return reading.tempoMap.Seconds(reading.endTick);
}

}  // namespace vnrender
