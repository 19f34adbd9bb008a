// Small helpers on arrays.

/** Whether `list` begins with the very elements of `prefix` (compared by identity). */
export function startsWith<T>(list: readonly T[], prefix: readonly T[]): boolean {
  if (prefix.length > list.length) return false;
  for (let i = 0; i < prefix.length; i++) if (list[i] !== prefix[i]) return false;
  return true;
}
