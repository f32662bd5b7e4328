// A pasted image at a readable size, over the whole window. The backdrop or Escape closes it.
import { createPortal } from "react-dom";
import { usePopoverEscape } from "../shared/usePopoverEscape";

export function ImagePreview({ url, onClose }: { url: string; onClose: () => void }) {
  usePopoverEscape(onClose);
  return createPortal(
    <div className="gambit-preview" role="dialog" onClick={onClose}>
      <img className="gambit-preview-img" src={url} alt="" onClick={(e) => e.stopPropagation()} />
    </div>,
    document.body,
  );
}
