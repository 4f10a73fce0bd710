/* The shared sequencer's output in our FM driver: each event goes to the
 * FM synthesiser (fm_synth.h), which plays it on the OPL3. */
#include "driverfiles/common/sequencer.h"
#include "driverfiles/opl3/fm_synth.h"

void seq_out_note_on(unsigned channel, unsigned key, unsigned velocity) {
    synth_note_on(channel, key, velocity);
}

void seq_out_note_off(unsigned channel, unsigned key) {
    synth_note_off(channel, key);
}

void seq_out_control(unsigned channel, unsigned controller, unsigned value) {
    synth_control(channel, controller, value);
}

void seq_out_program(unsigned channel, unsigned program) {
    synth_program(channel, program);
}

void seq_out_pitch_bend(unsigned channel, unsigned value14) {
    synth_pitch_bend(channel, value14);
}

void seq_out_sysex(const uint8_t* data, uint32_t length) {
    synth_sysex(data, length);
}

void seq_out_release_all(void) {
    synth_release_all();
}
