/*
 * The operations of a DIGITAL driver around its card: the table of
 * DigitalDriverOps, InitDriver_, and the state every such driver keeps of
 * the host and of its own progress, written once for every such driver.
 * The driver supplies its card's part (the digital_card_* functions below).
 *
 *   Init          lets the card go first when it was initialised already,
 *                 keeps the host's tables, and returns the voices the card
 *                 grants (digital_card_init), 0 when a table is missing or
 *                 the card cannot play.
 *   StartOutput   starts the card's output once (digital_card_start); 1
 *                 when it runs, 0 before Init or when it cannot start.
 *   StopOutput    stops it (digital_card_stop); 1, or 0 before Init.
 *   Close         stops everything and frees every sample
 *                 (digital_card_close); 1, or 0 before Init.
 *   Tick          the card's part while the output runs (interrupt level).
 *   RegisterSample, ReleaseSample  the card's own.
 *
 * Interrupt level: Tick reads g_host, g_voices and g_running, which the
 * main line writes; g_running is written last, as the single store that
 * hands the card to Tick, and cleared by the card's stop before anything
 * Tick uses goes.
 */
#ifndef VARNEK_DRIVERFILES_COMMON_DIGITAL_DRIVER_H
#define VARNEK_DRIVERFILES_COMMON_DIGITAL_DRIVER_H

#include "drivers/driver_abi.h"

extern const HostServices* g_host;
extern volatile VoiceRecord* g_voices;
extern int g_initialised;      /* Init succeeded and Close has not come */
extern volatile int g_running; /* the output runs: Tick works */
extern int g_granted;          /* the voices Init granted */

/* The card: each driver that uses these operations defines them. They run
 * on the main line unless said. */

/* Reads the setup and brings the card up, with g_host and g_voices set:
 * sets g_granted and returns it, or returns 0 when the card cannot play. */
int32_t digital_card_init(SetupRecord* setup, int32_t voicesWanted);
/* Before a second Init: the card let go as far as that Init needs. */
void digital_card_release(void);
/* The card's output started (StartOutput then sets g_running); 0 when it
 * cannot start. */
int32_t digital_card_start(void);
/* The output stopped, g_running cleared. */
void digital_card_stop(void);
/* Everything stopped, the card back as Init found it, every sample freed. */
void digital_card_close(void);
/* One Tick while the output runs (interrupt level). */
void digital_card_tick(void);
/* A sample read from `stream` (the contract's RegisterSample). */
int32_t digital_card_register_sample(void* stream, uint32_t length, uint32_t flags);
/* The contract's ReleaseSample. */
int32_t digital_card_release_sample(int32_t handle);

#endif /* VARNEK_DRIVERFILES_COMMON_DIGITAL_DRIVER_H */
