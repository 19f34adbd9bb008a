import type { ReactNode } from 'react';
import { Button, type ButtonProps, OverlayTrigger, Tooltip } from 'react-bootstrap';

interface TipButtonProps extends Omit<ButtonProps, 'title'> {
  /** Shown as tooltip and read out as the button's name. */
  tip: string;
  children: ReactNode;
}

/** A button whose name is its tooltip: icon buttons stay readable for screen readers. */
export function TipButton({ tip, children, ...rest }: TipButtonProps) {
  return (
    <OverlayTrigger placement="bottom" overlay={<Tooltip>{tip}</Tooltip>}>
      <Button {...rest} aria-label={rest['aria-label'] ?? tip}>
        {children}
      </Button>
    </OverlayTrigger>
  );
}
