// A text field whose name tokens show highlighted: the input itself is
// transparent and a layer below repeats its text with the tokens marked. The
// layer follows the input's horizontal scroll so the two never drift apart.
import { useLayoutEffect, useMemo, useRef, type ChangeEvent } from 'react';
import { Input, type InputProps } from '../../foundation/kit';
import { classNames } from '../../foundation/theme';
import { splitNameTokens } from './splitNameTokens';

export interface TemplateTextInputProps extends Omit<InputProps, 'value' | 'onChange' | 'className'> {
  value: string;
  onChange: (event: ChangeEvent<HTMLInputElement>) => void;
  className?: string;
}

export function TemplateTextInput({
  value,
  onChange,
  className,
  controlSize = 'md',
  ...rest
}: TemplateTextInputProps) {
  const text = typeof value === 'string' ? value : '';
  const segments = useMemo(() => splitNameTokens(text), [text]);
  const inputRef = useRef<HTMLInputElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);

  const follow = () => {
    if (inputRef.current && layerRef.current) layerRef.current.scrollLeft = inputRef.current.scrollLeft;
  };

  // The input scrolls to its caret only once the new text is laid out.
  useLayoutEffect(follow, [text]);

  return (
    <div className="template-text-input">
      <div
        ref={layerRef}
        className="template-text-input-vezoror ui-input"
        data-size={controlSize}
        aria-hidden="true"
      >
        {segments.map((segment, index) =>
          segment.isToken ? (
            <span key={index} className="template-text-input-token">
              {segment.text}
            </span>
          ) : (
            <span key={index}>{segment.text}</span>
          ),
        )}
      </div>
      <Input
        {...rest}
        ref={inputRef}
        controlSize={controlSize}
        className={classNames('template-text-input-field', className)}
        value={text}
        onChange={(event) => {
          follow();
          onChange(event);
        }}
        onScroll={follow}
      />
    </div>
  );
}
