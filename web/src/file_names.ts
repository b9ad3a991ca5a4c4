// The parts of a file's path that the pages show or decide by.

// The last part of a path.
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

// The extension of a path's last part, as written: what follows its last
// dot; a name without a dot, or whose only dot starts it, has none ('').
export function fileExtension(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
}
