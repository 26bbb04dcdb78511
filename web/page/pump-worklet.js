// The engine's steady source: the audio thread renders a quantum of 128
// frames every 2.9 ms (at 44.1 kHz) whatever the page is doing, also in a
// background tab, where timers of the page are held back to once a second.
// Every second quantum tells the page to run the engine's due timer events.
class PumpTicker extends AudioWorkletProcessor {
  constructor() {
    super();
    this.quanta = 0;
  }

  process() {
    if ((++this.quanta & 1) === 0) this.port.postMessage(currentTime);
    return true;
  }
}

registerProcessor('wqmd-pump', PumpTicker);
