// Query forms of the image and thumbnail requests that the backend serves.

function relativeImagePath(fileName: string): string {
  let rest = fileName;
  const marker = '.brkimg/';
  const at = rest.indexOf(marker);
  if (at >= 0) rest = rest.slice(at + marker.length);
  if (rest.startsWith('/images/')) rest = rest.slice('/images/'.length);
  return rest;
}

export function thumbnailUrl(fileName: string, width: number, height: number): string {
  return `/thumbnail/?img=${encodeURIComponent(relativeImagePath(fileName))}&w=${width}&h=${height}`;
}

export function imageUrl(fileName: string): string {
  return `/images/?img=${encodeURIComponent(relativeImagePath(fileName))}`;
}
