// The page's long work, away from the page's thread: the file's facts, the
// conversions and the event list, each on a module instance of its own.
import {createWqmd} from './wqmd.mjs';

const ready = createWqmd();

self.onmessage = async ({data: {id, op, bytes, options}}) => {
  try {
    const wqmd = await ready;
    let result;
    switch (op) {
      case 'info': result = wqmd.info(bytes); break;
      case 'toMid': result = wqmd.toMid(bytes); break;
      case 'encode': result = wqmd.encode(bytes, options); break;
      case 'decode': result = wqmd.decode(bytes); break;
      default: throw new Error(`unknown work ${op}`);
    }
    self.postMessage({id, result}, result instanceof Uint8Array ? [result.buffer] : []);
  } catch (error) {
    self.postMessage({
      id,
      error: {message: error.message, status: error.status, statusName: error.statusName, statusText: error.statusText},
    });
  }
};
