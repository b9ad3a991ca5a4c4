// The reader surface's entry module; the renderer is not part of this build yet.
export {};
