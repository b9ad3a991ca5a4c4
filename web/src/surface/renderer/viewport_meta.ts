// The properties of a fixed-layout page's `viewport` meta ("width=600,
// height=800"). Commas separate them by the rule; books also use
// semicolons and spaces, which are taken too. A property given twice keeps
// its first value.
export function parseViewport(content: string | null | undefined): Record<string, string> | null {
  if (typeof content !== 'string') return null;
  const props: Record<string, string> = {};
  for (const part of content.split(/[,;\s]/)) {
    if (!part) continue;
    const [name, value = ''] = part.split('=').map((x) => x.trim());
    if (name && !Object.hasOwn(props, name)) props[name] = value;
  }
  return props;
}
