# ALSA sequencer and embedded synthesizer outputs of the POSIX back end.
