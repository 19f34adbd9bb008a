// A file's bytes as text for the command bridge, which carries JSON only.

/** The file as a data URL ("data:<type>;base64,<bytes>"). */
export function fileToDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsDataURL(file);
  });
}

/** The file's bytes as standard base64, without a data-URL prefix. */
export async function fileToBase64(file: Blob): Promise<string> {
  const url = await fileToDataUrl(file);
  return url.slice(url.indexOf(',') + 1);
}
