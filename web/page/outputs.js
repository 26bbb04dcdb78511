// Where the engine's MIDI messages go from the page: the embedded
// synthesizer (FluidSynth built for the web, in an audio worklet) or a Web
// MIDI port.  Each output takes whole short messages as byte arrays.

const kSynthGain = 0.6;

// The audio context, its steady pump source and the synthesizer live as
// long as the page, made on the first user action that needs them.
export class Audio {
  constructor() {
    this.context = null;
    this.ticker = null;
    this.synth = null;
    this.synthReady = null;
    this.analyser = null;
    this.gain = null;
    this.soundFontId = null;
  }

  async start(onTick) {
    if (!this.context) {
      this.context = new AudioContext();
      await this.context.audioWorklet.addModule('pump-worklet.js');
      this.ticker = new AudioWorkletNode(this.context, 'wqmd-pump', {numberOfInputs: 0, numberOfOutputs: 1});
      this.ticker.port.onmessage = onTick;
      // Connected, so that the audio thread renders it; its output is silence.
      this.ticker.connect(this.context.destination);
      this.gain = this.context.createGain();
      this.analyser = this.context.createAnalyser();
      this.analyser.fftSize = 2048;
      this.gain.connect(this.analyser);
      this.analyser.connect(this.context.destination);
    }
    if (this.context.state !== 'running') await this.context.resume();
  }

  // The synthesizer with the SoundFont served beside the page, or the one
  // the user picked.
  async synthesizer(soundFontBytes) {
    if (!this.synthReady) {
      this.synthReady = (async () => {
        await this.context.audioWorklet.addModule('vendor/libfluidsynth-2.4.6.js');
        await this.context.audioWorklet.addModule('vendor/js-synthesizer.worklet.min.js');
        const synth = new JSSynth.AudioWorkletNodeSynthesizer();
        synth.init(this.context.sampleRate);
        const node = synth.createAudioNode(this.context);
        node.connect(this.gain);
        synth.setGain(kSynthGain);
        this.synth = synth;
        return synth;
      })();
    }
    const synth = await this.synthReady;
    if (soundFontBytes || this.soundFontId === null) {
      const bytes = soundFontBytes ?? await (await fetch('soundfont/default.sf2')).arrayBuffer();
      const previous = this.soundFontId;
      this.soundFontId = await synth.loadSFont(bytes);
      if (previous !== null) synth.unloadSFont(previous);
    }
    return synth;
  }

  // The loudness of what the page plays now: the RMS of the last 2048
  // samples.
  level() {
    if (!this.analyser) return 0;
    const samples = new Float32Array(this.analyser.fftSize);
    this.analyser.getFloatTimeDomainData(samples);
    let sum = 0;
    for (const s of samples) sum += s * s;
    return Math.sqrt(sum / samples.length);
  }
}

export class SynthOutput {
  constructor(audio, synth) {
    this.audio = audio;
    this.synth = synth;
  }

  send(bytes) {
    const synth = this.synth;
    const status = bytes[0];
    const channel = status & 0x0F;
    switch (status & 0xF0) {
      case 0x80: synth.midiNoteOff(channel, bytes[1]); break;
      case 0x90:
        if (bytes[2] === 0) synth.midiNoteOff(channel, bytes[1]);
        else synth.midiNoteOn(channel, bytes[1], bytes[2]);
        break;
      case 0xA0: synth.midiKeyPressure(channel, bytes[1], bytes[2]); break;
      case 0xB0: synth.midiControl(channel, bytes[1], bytes[2]); break;
      case 0xC0: synth.midiProgramChange(channel, bytes[1]); break;
      case 0xD0: synth.midiChannelPressure(channel, bytes[1]); break;
      case 0xE0: synth.midiPitchBend(channel, bytes[1] | (bytes[2] << 7)); break;
      default: break;  // system messages play nothing on the synthesizer
    }
  }

  setVolume(level) {
    this.audio.gain.gain.value = level;
  }
}

export class WebMidiOutput {
  constructor(port) {
    this.port = port;
  }

  send(bytes) {
    this.port.send(bytes);
  }
}

// The Web MIDI output ports, or [] where the browser has none or the user
// refuses.
export async function midiPorts() {
  if (!navigator.requestMIDIAccess) return [];
  try {
    const access = await navigator.requestMIDIAccess();
    return [...access.outputs.values()];
  } catch {
    return [];
  }
}
